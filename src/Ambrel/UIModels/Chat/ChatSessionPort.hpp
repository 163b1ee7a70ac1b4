#pragma once

#include "ACP/SessionUpdate.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// What the chat screen asks of the session it shows: this computer's own session, or one that
// a Proxy runs for this Client. Every call returns at once; `done` runs later on the GUI
// thread, and not at all once the screen is gone. A failure arrives as the sentence the user
// sees.
class ChatSessionPort {
public:
    using Items = std::vector<AmbrelProtocol::TimelineItem>;
    // The sentence of a failure; none on success.
    using Failure = std::optional<std::string>;

    // A value, or the sentence of a failure; neither when this computer has no such session.
    template <typename T>
    struct Result {
        std::optional<T> value;
        std::optional<std::string> error;
    };

    // How a send ended: at the session, failed with the sentence, or held by this computer
    // until the session can be reached, shown meanwhile as the session's pending message.
    struct Sent {
        Sent(Failure failure = std::nullopt)
            : failure(std::move(failure))
        {
        }
        Sent(std::nullopt_t) { }
        Sent(std::string failure)
            : failure(std::move(failure))
        {
        }
        static Sent heldBack()
        {
            Sent sent;
            sent.held = true;
            return sent;
        }
        Failure failure;
        bool held = false;
    };

    // The items changed after a revision, and the identifiers of all items in timeline order.
    struct Changes {
        Items items;
        std::vector<std::string> order;
    };

    // What a session of this computer adds to its composer.
    struct Details {
        std::vector<std::filesystem::path> extraRoots;
        std::vector<ACP::AvailableCommand> commands;
    };

    // A finished rewind: its answer and the session's whole timeline after it.
    struct Rewound {
        AmbrelProtocol::SessionRewindResult result;
        Items items;
    };

    // Why an action fails on a session of this computer that is no longer loaded.
    static constexpr std::string_view sessionUnavailable = "Session is no longer available.";

    virtual ~ChatSessionPort() = default;

    // The whole timeline.
    virtual void snapshot(std::function<void(Result<Items>)> done) = 0;
    // What changed after `afterRev`, with the session's current order.
    virtual void changesSince(std::int64_t afterRev, std::function<void(Result<Changes>)> done) = 0;
    // Delivers a prompt once; the session starts a turn or queues it.
    virtual void send(AmbrelProtocol::SessionSummary summary, AmbrelProtocol::PromptInput input,
        std::function<void(Sent)> done) = 0;
    // Stops the running turn and returns once it has ended.
    virtual void stop(std::function<void(Failure)> done) = 0;
    // Answers a waiting approval or question with one option and no text.
    virtual void answer(std::string decisionId, std::string optionId, std::function<void(Failure)> done) = 0;
    // The project's folder on this computer, if it has one.
    virtual void projectFolder(
        std::string projectId, std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    // The session's extra folders and commands; none when the session is not loaded here.
    virtual void details(std::function<void(std::optional<Details>)> done) = 0;
    // The files a turn changed; none names the whole session.
    virtual void turnDiff(
        std::optional<std::string> turnId, std::function<void(Result<std::vector<AmbrelProtocol::FileDiff>>)> done)
        = 0;
    // Removes the user message `itemId` and everything after it, restores the code of its turn
    // when asked, and sends `replacement` in its place when given; a repeat with the same
    // operation id is done once.
    virtual void rewind(AmbrelProtocol::SessionSummary summary, std::string itemId, bool restoreCode,
        std::optional<AmbrelProtocol::PromptInput> replacement, std::optional<std::string> operationId,
        std::function<void(Result<Rewound>)> done)
        = 0;
    // Drops the Client's pending first message of the session while it is still `messageId`.
    virtual void forgetPendingRemoteMessage(std::string messageId) = 0;
};

} // namespace Ambrel::UI
