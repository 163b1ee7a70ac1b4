/*
 * Rewinds sessions to an earlier user message and checks what is left in the project files, the
 * timeline, the session record and the agent's request log. Each test takes a session, either from
 * live scripted turns or from a stored file, and hands it to the rewind helper, which reports a
 * thrown error as text. The tests share one notion of a receipt kept under the operation id: a
 * completed receipt is answered again, a pending one blocks its id, and a request refused by the
 * early checks leaves none.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "TurnHarness.hpp"

#include "Ambrel/Sessions/RequestFingerprint.hpp"
#include "Foundation/UUIDText.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace AgentSessionRewindTests {

using namespace SessionTestSupport;
using AmbrelProtocol::PromptInput;
using AmbrelProtocol::SessionRewindResult;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using json = nlohmann::json;

namespace {

// With fork offered, a rewind can cut the agent's own conversation. A test that needs the refusal
// passes capabilities without it.
const json forkingAgent = {{"loadSession", true}, {"sessionCapabilities", {{"resume", json::object()}, {"fork", json::object()}}}};

// What one rewind gave, with the timeline as it stood when the call returned.
struct RewindOutcome {
    // Empty when the rewind threw; error then holds the text of the exception.
    std::optional<SessionRewindResult> result;
    std::string error;
    std::vector<TimelineItem> items;
};

// Runs the rewind as a coroutine on the session's strand and blocks until it has finished, so the
// tests read as plain calls. A refusal comes back in error and is not thrown, which lets tables of
// cases compare texts.
RewindOutcome rewind(SessionHarness& harness, const std::shared_ptr<AgentSession>& session, std::string itemId,
    bool restoreCode, std::optional<PromptInput> replacement, std::optional<std::string> operationId)
{
    // Captures nothing and takes everything by value, so the coroutine frame owns the session
    // pointer and the arguments across each suspension.
    auto attempt = [](std::shared_ptr<AgentSession> held, std::string item, bool restore,
                       std::optional<PromptInput> prompt, std::optional<std::string> operation) -> asio::awaitable<RewindOutcome> {
        RewindOutcome outcome;
        try {
            outcome.result = co_await held->rewind(
                std::move(item), restore, std::move(prompt), std::move(operation), false);
        } catch (...) {
            outcome.error = errorText(std::current_exception());
        }
        // Copied after success and failure alike. No suspension lies between the rewind's return
        // and this copy, so later work on the strand, such as the reply to an edit, cannot slip
        // into it.
        outcome.items = held->items();
        co_return outcome;
    };
    auto done = asio::co_spawn(session->strand(),
        attempt(session, std::move(itemId), restoreCode, std::move(replacement), std::move(operationId)),
        asio::use_future);
    return harness.waitFor(done);
}

// The other three parts of the input stay empty, so a blank text makes the whole message blank.
PromptInput message(std::string text)
{
    return {std::move(text), {}, {}, {}};
}

// The identifiers of the items with that kind of body, in timeline order.
template <typename Body>
std::vector<std::string> itemsOf(const std::vector<TimelineItem>& items)
{
    std::vector<std::string> ids;
    for (const auto& item : items)
        if (std::holds_alternative<Body>(item.body.value))
            ids.push_back(item.id);
    return ids;
}

// A session with a forking agent that has run the turns of the scripts, one after the other.
class RewindHarness : public TurnHarness {
public:
    // The setup is filled in before a session exists. The fork answers with s-2 while the first
    // conversation is s-1, so each later request shows which conversation it addresses. The
    // content of notes.txt written here is what a restore must bring back.
    explicit RewindHarness(const json& capabilities = forkingAgent)
    {
        setup["agentCapabilities"] = capabilities;
        setup["results"]["session/fork"] = {{"sessionId", "s-2"}};
        setup["results"]["session/load"] = json::object();
        git.write("notes.txt", "original\n");
    }

    // An empty text from submit means the message was accepted. The scripts never overlap, because
    // each turn is waited for before the next is submitted.
    std::shared_ptr<AgentSession> sessionAfter(const std::vector<std::string>& scripts)
    {
        auto made = session();
        for (std::size_t index = 0; index < scripts.size(); ++index) {
            EXPECT_EQ(submit(made, scripts[index]), "");
            // The number counts the session's turns, so the script at index 0 waits for turn 1 to
            // end.
            waitForTurnEnd(made, index + 1);
        }
        return made;
    }

    std::vector<std::string> userItems(const std::shared_ptr<AgentSession>& session)
    {
        return onStrand(*session, [&] { return itemsOf<TimelineBody::User>(session->items()); });
    }

    // The agent pointer is session state and is read on the strand; the stop itself is driven from
    // the test's thread.
    void stopAgent(const std::shared_ptr<AgentSession>& session)
    {
        stop(onStrand(*session, [&] { return session->agent(); }));
    }
};

// Follows one edit from end to end: code restored, agent forked, edit sent, receipt stored. It
// then reuses the same session for repeats and refusals, which depend on the receipt left by the
// first rewind.
TEST(AgentSessionRewind, EditingAMessageRestoresItsCodeForksAtThePreviousReplyAndSendsTheEdit)
{
    RewindHarness harness;
    const auto session = harness.sessionAfter({"script:say m-1 Hello there", "script:edit notes.txt changed"});
    ASSERT_EQ(harness.git.read("notes.txt"), "changed");
    // Index 1 is the second user message, the one whose turn changed notes.txt.
    const std::string target = harness.userItems(session).at(1);
    // Taken before the rewind, so that the slice made from it below leaves out the requests of the
    // two earlier turns.
    const std::size_t requestsBefore = harness.requests().size();
    const std::string operationId = Foundation::newUUIDText();
    const PromptInput edit = message("script:say m-2 Edited");

    const RewindOutcome outcome = rewind(harness, session, target, true, edit, operationId);
    ASSERT_TRUE(outcome.result) << outcome.error;
    EXPECT_EQ(outcome.result->text, "script:edit notes.txt changed");
    // The restore overwrites the changed notes.txt, so the result must name a backup of what was
    // there.
    ASSERT_TRUE(outcome.result->backup);
    EXPECT_EQ(harness.git.read("notes.txt"), "original\n");

    // The timeline ends with the edit's own user item; the replayed history never entered it.
    ASSERT_FALSE(outcome.items.empty());
    const auto* last = std::get_if<TimelineBody::User>(&outcome.items.back().body.value);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, "script:say m-2 Edited");
    // The first message and the edit remain, with the reply of the first turn. The target has left
    // the timeline.
    EXPECT_EQ(itemsOf<TimelineBody::User>(outcome.items).size(), 2u);
    EXPECT_EQ(itemsOf<TimelineBody::Agent>(outcome.items).size(), 1u);

    // Still turn 2, not 3: the rewind removed the record of the target's turn, and the edit's turn
    // takes its place.
    harness.waitForTurnEnd(session, 2);
    // The fork cuts after the reply before the target; the fork is then loaded.
    const std::vector<json> all = harness.requests();
    const std::vector<json> sent(all.begin() + static_cast<std::ptrdiff_t>(requestsBefore), all.end());
    std::vector<std::string> methods;
    for (const auto& request : sent)
        methods.push_back(request["method"]);
    // Guards the subtraction of 3 below. The last three requests are compared, so others may come
    // before them.
    ASSERT_GE(methods.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(methods.end() - 3, methods.end()),
        (std::vector<std::string>{"session/fork", "session/load", "session/prompt"}));
    const json& fork = sent[sent.size() - 3]["params"];
    EXPECT_EQ(fork["sessionId"], "s-1");
    // The first script gave its reply the id m-1, and that reply is the last thing the fork may
    // keep.
    EXPECT_EQ(fork["_meta"]["jetbrains"]["air"]["fork"]["messageId"], "m-1");
    EXPECT_EQ(sent[sent.size() - 2]["params"]["sessionId"], "s-2");
    EXPECT_EQ(sent.back()["params"]["sessionId"], "s-2");

    harness.onStrand(*session, [&] {
        const auto& record = session->record();
        EXPECT_EQ(record.acpSessionId, "s-2");
        // The receipt holds a fingerprint of the request, the text handed back, the backup and the
        // completed flag. The fingerprint covers the replacement and the restore choice, which is
        // how a reused id with other arguments is noticed.
        EXPECT_EQ(record.mutations->at(operationId),
            (Ambrel::Store::SessionMutationRecord{Ambrel::Sessions::rewindFingerprint({session->id(), target, true, edit, std::nullopt}),
                "script:edit notes.txt changed", outcome.result->backup, true}));
        EXPECT_EQ(record.turns.size(), 2u);
        // Turns, their inputs and the agent's message ids must shrink and grow together, or a
        // later rewind would look up the wrong entry.
        EXPECT_EQ(record.turnInputs->size(), 2u);
        EXPECT_EQ(record.agentMessageIds->size(), 2u);
        for (const auto& item : session->items()) {
            if (const auto* reply = std::get_if<TimelineBody::Agent>(&item.body.value)) {
                EXPECT_NE(reply->text, "replayed");
            }
        }
        // This is the text of the edit's reply; the user's own text still has the script prefix.
        EXPECT_EQ(record.lastMessage, "Edited");
    });

    // A repeat replays the stored result without a word to the agent; other requests under the
    // same id, or ill-formed ones, are refused.
    const std::size_t requestsAfter = harness.requests().size();
    const RewindOutcome repeat = rewind(harness, session, target, true, edit, operationId);
    ASSERT_TRUE(repeat.result) << repeat.error;
    // Equal as a whole, backup included, although the target was already replaced. The receipt
    // must therefore be consulted before the message is looked up.
    EXPECT_EQ(*repeat.result, *outcome.result);
    EXPECT_EQ(harness.requests().size(), requestsAfter);
    const std::string reply = harness.onStrand(*session, [&] { return itemsOf<TimelineBody::Agent>(session->items()).at(0); });
    const std::string first = harness.userItems(session).at(0);
    struct Refusal {
        const char* name;
        std::string itemId;
        bool restoreCode;
        std::optional<PromptInput> replacement;
        std::string operationId;
        std::string error;
    };
    // The first two rows change one fingerprinted part each under a used id. The others fail on
    // the id, the target or the text, and those after the malformed id use fresh ids so that no
    // receipt answers for them.
    const Refusal refusals[] = {
        {"the same id with another text", target, true, message("other"), operationId,
            "Operation ID was reused for a different edit."},
        {"the same id without restoring", target, false, edit, operationId,
            "Operation ID was reused for a different edit."},
        {"not a UUID", first, false, std::nullopt, "abc", "Invalid operation ID or session edit limit reached."},
        {"an agent reply", reply, false, std::nullopt, Foundation::newUUIDText(), "Message not found"},
        {"an unknown item", "user-none", false, std::nullopt, Foundation::newUUIDText(), "Message not found"},
        {"a blank replacement", first, false, message(" \n\t "), Foundation::newUUIDText(), "Message can't be empty."},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        EXPECT_EQ(
            rewind(harness, session, refusal.itemId, refusal.restoreCode, refusal.replacement, refusal.operationId).error,
            refusal.error);
    }
    // No refusal, nor the repeat before them, sent the agent anything.
    EXPECT_EQ(harness.requests().size(), requestsAfter);
    harness.stopAgent(session);
}

// Tells whether a process has finished, counting one that has exited but not been reaped. A
// missing stat file means it is gone altogether.
bool processEnded(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The command name stands in parentheses and may contain some itself, so the last one is the
    // end of it. In "12 (a) b) Z 1" the state letter is two places after the last parenthesis.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// No reply precedes the first message, so there is no point to fork at. The session gives up its
// agent and conversation id, and the record goes back to empty.
TEST(AgentSessionRewind, RewindingToTheFirstMessageDropsTheAgentsConversation)
{
    RewindHarness harness;
    const auto session = harness.sessionAfter({"script:say m-1 one", "script:say m-2 two"});
    // Read now because the session no longer holds the agent once the rewind is done.
    const int pid = harness.launches().at(0)["pid"];
    const auto revBefore = harness.onStrand(*session, [&] { return session->record().rev; });

    const RewindOutcome outcome = rewind(harness, session, harness.userItems(session).at(0), false, std::nullopt, std::nullopt);
    ASSERT_TRUE(outcome.result) << outcome.error;
    EXPECT_EQ(outcome.result->text, "script:say m-1 one");
    // Code was not to be restored, so no backup was made.
    EXPECT_FALSE(outcome.result->backup);
    EXPECT_TRUE(outcome.items.empty());
    for (const auto& method : harness.methods())
        EXPECT_NE(method, "session/fork");
    harness.onStrand(*session, [&] {
        const auto& record = session->record();
        EXPECT_FALSE(record.acpSessionId);
        EXPECT_FALSE(session->agent());
        EXPECT_FALSE(record.lastMessage);
        // All the changes of the rewind count as a single revision.
        EXPECT_EQ(record.rev, revBefore + 1);
        EXPECT_EQ(record.status, AmbrelProtocol::SessionStatus::Idle);
        EXPECT_TRUE(record.turns.empty());
        EXPECT_TRUE(record.turnInputs->empty());
        EXPECT_TRUE(record.agentMessageIds->empty());
        // Without an id of its own the call still leaves a completed receipt.
        ASSERT_EQ(record.mutations->size(), 1u);
        EXPECT_TRUE(record.mutations->begin()->second.completed);
        EXPECT_TRUE(Foundation::isUUIDText(record.mutations->begin()->first));
    });
    // The process may outlive the rewind's return, so the context is run in 5 ms steps until it
    // has ended, for at most 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!processEnded(pid) && std::chrono::steady_clock::now() < deadline)
        harness.context.run_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(processEnded(pid));
}

// Asks for code restoration with a fork that is bound to fail. If the files were restored before
// the fork was checked, notes.txt would read "original" here.
TEST(AgentSessionRewind, AForkThatCannotBeMadeLeavesTheFilesAndTheConversation)
{
    struct Case {
        const char* name;
        json capabilities;
        std::string firstScript;
        std::string error;
    };
    const json resumeOnly = {{"loadSession", true}, {"sessionCapabilities", {{"resume", json::object()}}}};
    // The first row's script replies without a message id, so the able agent has no point to cut
    // at. The second has the id but an agent without fork.
    const Case cases[] = {
        {"no recorded message ids", forkingAgent, "script:reply one",
            "This part of the conversation is from an older version and can't be rewound to"},
        {"an agent that cannot fork", resumeOnly, "script:say m-1 one", "claude doesn't support rewinding"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        RewindHarness harness(testCase.capabilities);
        const auto session = harness.sessionAfter({testCase.firstScript, "script:edit notes.txt changed"});
        const auto itemsBefore = harness.onStrand(*session, [&] { return session->items(); });
        const std::string operationId = Foundation::newUUIDText();
        const std::string target = harness.userItems(session).at(1);
        const RewindOutcome outcome = rewind(harness, session, target, true, message("script:reply again"), operationId);
        EXPECT_EQ(outcome.error, testCase.error);
        EXPECT_EQ(harness.git.read("notes.txt"), "changed");
        EXPECT_EQ(outcome.items, itemsBefore);
        for (const auto& method : harness.methods())
            EXPECT_NE(method, "session/fork");
        harness.onStrand(*session, [&] {
            // The receipt is written before the fork is attempted and keeps its pending form after
            // the failure, with neither text nor backup.
            const auto& receipt = session->record().mutations->at(operationId);
            EXPECT_FALSE(receipt.completed || receipt.backup || receipt.text);
            EXPECT_EQ(session->record().acpSessionId, "s-1");
        });
        // The pending receipt refuses the same id for good; the session takes new messages.
        EXPECT_EQ(rewind(harness, session, target, true, message("script:reply again"), operationId).error,
            "This edit is pending or its outcome is uncertain. Refresh the conversation; it will not be replayed.");
        EXPECT_EQ(harness.submit(session, "script:reply later"), "");
        // Two turns from the start and this one make 3, since the failed rewind removed none.
        harness.waitForTurnEnd(session, 3);
        harness.stopAgent(session);
    }
}

// A stored timeline: a first message with an image and no kept input, a reply, a second
// message whose turn has no snapshot and a third whose turn has no record.
Ambrel::Store::SessionFile storedConversation()
{
    // The combinations matter: t1 has a snapshot and an image, t2 has a turn without a snapshot,
    // and t3 has no turn at all.
    auto file = newFile();
    const auto date = Foundation::Date{1'700'000'000};
    AmbrelProtocol::Attachment image{"t1-img0", "a.png", "image/png", 10, std::nullopt, std::nullopt};
    file.items.push_back({"user-t1", 1, "t1", date, {TimelineBody::User{"look", {image}, {}}}});
    file.items.push_back({"msg-1", 2, "t1", date, {TimelineBody::Agent{"seen"}}});
    file.items.push_back({"user-t2", 3, "t2", date, {TimelineBody::User{"plain", {}, {}}}});
    file.items.push_back({"user-t3", 4, "t3", date, {TimelineBody::User{"later", {}, {}}}});
    file.record.turns.push_back({"t1", "am1:tree", std::nullopt, date, date});
    file.record.turns.push_back({"t2", std::nullopt, std::nullopt, date, date});
    file.record.rev = 4;
    return file;
}

// Covers refusals that come before a receipt is written, first with a full set of receipts and
// then with none.
TEST(AgentSessionRewind, ChecksRefuseBeforeAnythingChanges)
{
    RewindHarness harness;
    auto file = storedConversation();
    file.record.mutations.emplace();
    const std::string kept = Foundation::newUUIDText();
    // These 9,999 and the kept one make 10,000, where a new id is refused while a known one is
    // still answered.
    for (int index = 0; index < 9'999; ++index)
        (*file.record.mutations)[Foundation::newUUIDText()] = {"f", std::nullopt, std::nullopt, false};
    (*file.record.mutations)[kept] = {Ambrel::Sessions::rewindFingerprint({SessionTestSupport::sessionId, "user-t2", false,
                                          std::nullopt, std::nullopt}),
        "plain", std::nullopt, true};
    const auto session = harness.make(file, project(harness.git.root().string()), harness.nativeAgent("claude"));

    // Matches the kept receipt's fingerprint, so the limit does not apply to it.
    const RewindOutcome replay = rewind(harness, session, "user-t2", false, std::nullopt, kept);
    ASSERT_TRUE(replay.result) << replay.error;
    EXPECT_EQ(replay.result->text, "plain");
    EXPECT_EQ(rewind(harness, session, "user-t2", false, std::nullopt, Foundation::newUUIDText()).error,
        "Invalid operation ID or session edit limit reached.");

    auto roomy = storedConversation();
    const auto open = harness.make(roomy, project(harness.git.root().string()), harness.nativeAgent("claude"));
    const std::string noSnapshot
        = "No code snapshot for this older message. No files or conversation were rewound. New tasks capture code "
          "automatically.";
    struct Case {
        const char* name;
        std::string itemId;
        bool restoreCode;
        std::optional<PromptInput> replacement;
        std::string error;
    };
    const Case cases[] = {
        {"an image that cannot be sent again", "user-t1", false, message("new"),
            "This older message has attachments that cannot be restored. Reattach them in a new message instead."},
        {"a turn without a snapshot", "user-t2", true, std::nullopt, noSnapshot},
        {"a message without a turn record", "user-t3", true, std::nullopt, noSnapshot},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const RewindOutcome outcome
            = rewind(harness, open, testCase.itemId, testCase.restoreCode, testCase.replacement, Foundation::newUUIDText());
        EXPECT_EQ(outcome.error, testCase.error);
        // The timeline must equal the stored one item for item.
        EXPECT_EQ(outcome.items, roomy.items);
    }
    // Unlike a failed fork, these refusals leave no receipt, so the map was never even created.
    harness.onStrand(*open, [&] { EXPECT_FALSE(open->record().mutations); });
}

// The target is the first message, so no fork is needed, and without a replacement its image is no
// obstacle. The snapshot of t1 has to reach the execution unchanged.
TEST(AgentSessionRewind, AGatewaySessionRestoresItsCodeThroughItsExecution)
{
    AgentStartHarness harness;
    const auto session = harness.gateway(storedConversation());
    const RewindOutcome outcome = rewind(harness, session, "user-t1", true, std::nullopt, Foundation::newUUIDText());
    ASSERT_TRUE(outcome.result) << outcome.error;
    EXPECT_EQ(outcome.result->text, "look");
    EXPECT_FALSE(outcome.result->backup) << "the fake execution reports no backup";
    EXPECT_TRUE(outcome.items.empty());
    ASSERT_EQ(harness.executions.made.size(), 1u);
    const auto& calls = harness.executions.made[0]->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "restoreCode am1:tree"), calls.end());
}

} // namespace

} // namespace AgentSessionRewindTests
