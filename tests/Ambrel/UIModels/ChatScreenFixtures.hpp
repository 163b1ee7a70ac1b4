/*
 * Runs the chat screen's view model with no real session behind it. Each request the model makes
 * to the port is stored with its arguments and its callback, and a test plays the session's part
 * by calling that callback when and in what order it likes. That makes states such as loading or
 * changing visible, and lets late or reordered answers be tested. Screen joins the port, a
 * composer over an in-memory document and the model; a test calls open() first, then acts on the
 * model and answers through the port's lists.
 */
#pragma once

#include "Ambrel/UIModels/Chat/ChatScreenViewModel.hpp"
#include "InMemoryComposerDocument.hpp"
#include "TestSupport.hpp"

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A chat screen's view model over a port that keeps every call until the test answers it.
namespace ChatScreenFixtures {

using namespace Ambrel::UI;
using AmbrelProtocol::PromptInput;
using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::SessionSummary;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TimelineOp;
using Failure = ChatSessionPort::Failure;
using Path = std::filesystem::path;

// Keeps every call until the test answers it; the folder and details come back at once.
struct FakePort : ChatSessionPort {
    struct Send {
        SessionSummary summary;
        PromptInput input;
        std::function<void(ChatSessionPort::Sent)> done;
    };
    struct Answer {
        std::string decisionId;
        std::string optionId;
        std::function<void(Failure)> done;
    };
    using Files = std::vector<AmbrelProtocol::FileDiff>;
    // An empty turnId asks for the changes of the whole session.
    struct Diff {
        std::optional<std::string> turnId;
        std::function<void(Result<Files>)> done;
    };
    // Serves both a plain rewind and an edit: an edit carries a replacement prompt, a plain rewind
    // leaves it empty.
    struct Rewind {
        SessionSummary summary;
        std::string itemId;
        bool restoreCode;
        std::optional<PromptInput> replacement;
        std::optional<std::string> operationId;
        std::function<void(Result<Rewound>)> done;
    };
    struct Since {
        std::int64_t afterRev;
        std::function<void(Result<Changes>)> done;
    };

    void snapshot(std::function<void(Result<Items>)> done) override { snapshots.push_back(std::move(done)); }
    void changesSince(std::int64_t afterRev, std::function<void(Result<Changes>)> done) override
    {
        changes.push_back({afterRev, std::move(done)});
    }
    void send(SessionSummary summary, PromptInput input, std::function<void(ChatSessionPort::Sent)> done) override
    {
        sends.push_back({std::move(summary), std::move(input), std::move(done)});
    }
    void stop(std::function<void(Failure)> done) override { stops.push_back(std::move(done)); }
    void answer(std::string decisionId, std::string optionId, std::function<void(Failure)> done) override
    {
        answers.push_back({std::move(decisionId), std::move(optionId), std::move(done)});
    }
    // Answers during the call and ignores the project id, so a test must set `folder` before the
    // model asks. Left unset, it reports no folder.
    void projectFolder(std::string, std::function<void(std::optional<Path>)> done) override { done(folder); }
    void details(std::function<void(std::optional<Details>)> done) override
    {
        // Counted because the answer comes at once and leaves no stored callback to inspect.
        ++detailRequests;
        done(sessionDetails);
    }
    void forgetPendingRemoteMessage(std::string messageId) override { forgotten.push_back(std::move(messageId)); }
    void turnDiff(std::optional<std::string> turnId, std::function<void(Result<Files>)> done) override
    {
        diffs.push_back({std::move(turnId), std::move(done)});
    }
    void rewind(SessionSummary summary, std::string itemId, bool restoreCode, std::optional<PromptInput> replacement,
        std::optional<std::string> operationId, std::function<void(Result<Rewound>)> done) override
    {
        rewinds.push_back({std::move(summary), std::move(itemId), restoreCode, std::move(replacement),
            std::move(operationId), std::move(done)});
    }

    // Answering does not remove an entry, so in each of these lists index 0 stays the first call
    // and back() is the newest. Each callback is run by the test, and a new call may move the
    // elements.
    std::vector<std::function<void(Result<Items>)>> snapshots;
    std::vector<Since> changes;
    std::vector<Send> sends;
    std::vector<std::function<void(Failure)>> stops;
    std::vector<Answer> answers;
    std::optional<Path> folder;
    std::optional<Details> sessionDetails;
    int detailRequests = 0;
    std::vector<std::string> forgotten;
    std::vector<Diff> diffs;
    std::vector<Rewind> rewinds;
};

inline SessionSummary summary(SessionStatus status = SessionStatus::Idle)
{
    SessionSummary summary;
    summary.id = "s1";
    summary.projectId = "p1";
    summary.projectName = "demo";
    summary.agentId = "claude";
    summary.agentName = "Claude Code";
    summary.title = "Fix the build";
    summary.status = status;
    summary.rev = 1;
    return summary;
}

// The host counts as known unless a test passes false.
inline ChatScreenEnvironment remote(bool hostKnown = true)
{
    ChatScreenEnvironment environment;
    environment.remote = true;
    environment.remoteHostKnown = hostKnown;
    return environment;
}

inline ChatSessionPort::Result<ChatSessionPort::Items> loaded(ChatSessionPort::Items items)
{
    return {std::move(items), std::nullopt};
}

inline TimelineOp upsert(TimelineItem item) { return {TimelineOp::Upsert{std::move(item)}}; }

inline std::vector<std::string> idsOf(const std::vector<TimelineItem>& items)
{
    std::vector<std::string> ids;
    for (const auto& item : items)
        ids.push_back(item.id);
    return ids;
}

// Works for user messages only; std::get throws std::bad_variant_access for any other kind of
// body.
inline std::string textOf(const TimelineItem& item)
{
    return std::get<TimelineBody::User>(item.body.value).text;
}

struct Screen {
    // The clock returns the same instant on every call, so nothing in a test depends on when it
    // runs.
    explicit Screen(SessionSummary shown = summary(), ChatScreenEnvironment environment = {})
        : model(std::move(shown), std::move(environment), port, composer, [] { return Foundation::Date{1767225600}; })
    {
    }

    ComposerServices services()
    {
        ComposerServices services;
        // The callback is dropped, so loading attached files never completes in these tests.
        services.loadFiles = [](std::vector<Path>, std::function<void(ComposerServices::Entries)>) {};
        services.pastedImageFolder = folder.path() / "pasted";
        return services;
    }

    // Shows the screen with these items.
    void open(std::vector<TimelineItem> items = {})
    {
        // appear() has to come first: it makes the model ask for a snapshot, and the next line
        // answers the newest one. Without a request, back() would read an empty vector.
        model.appear();
        port.snapshots.back()(loaded(std::move(items)));
    }
    void type(const std::u16string& text) { document.type(text); }
    std::u16string text() const { return document.text(); }
    Path attachFile()
    {
        const Path file = folder.path() / "notes.txt";
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the composer is given its path.
        std::ofstream(file) << "n";
        composer.addFiles({file});
        return file;
    }

    // The order of these members matters. services() reads `folder` while the composer is built,
    // the document needs the composer, and the model takes the port and the composer, so it comes
    // last and is destroyed first.
    TestSupport::TemporaryFolder folder;
    FakePort port;
    ComposerState composer{services()};
    UITest::InMemoryComposerDocument document{composer};
    ChatScreenViewModel model;
};

} // namespace ChatScreenFixtures
