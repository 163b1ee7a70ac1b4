/*
 * Drives an agent session's permission requests and questions from the moment they are asked to
 * the moment they are settled. In most tests the fixture holds a turn open with a one-shot, a
 * request or question is spawned as a coroutine, and its future stays unready until the session
 * answers by itself, the test answers, or a stop cancels it. Session state is read and changed on
 * the session's strand, while futures move on only as the harness runs the context. Two tables
 * check the wording of headlines and labels without a session, and the last test runs a scripted
 * agent to see the message it receives.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "FakeExecution.hpp"
#include "SessionTestSupport.hpp"
#include "TurnHarness.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace AgentSessionDecisionsTests {

using namespace SessionTestSupport;
using Ambrel::Sessions::AgentSessionTestAccess;
using ACP::PermissionOptionKind;
using ACP::RequestPermissionOutcome;
using AmbrelProtocol::DecisionState;
using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::ToolCategory;

namespace {

// The reject option stands first and allow-always stands before allow-once, so a session that
// simply took the first option, or the first allowing one, would fail the tests that expect
// allow_once.
const std::vector<ACP::PermissionOption> rejectAllowAlwaysAllowOnce{
    {"reject_once", "Reject", PermissionOptionKind::RejectOnce},
    {"allow_always", "Always", PermissionOptionKind::AllowAlways},
    {"allow_once", "Allow", PermissionOptionKind::AllowOnce}};

// The defaults describe a request the session accepts: its own protocol session id and tool call
// t1. Tests override one argument to break one condition, such as a foreign session id.
ACP::RequestPermissionRequest permissionRequest(std::vector<ACP::PermissionOption> options = rejectAllowAlwaysAllowOnce,
    std::string toolCallId = "t1", std::string sessionId = acpSessionId)
{
    ACP::ToolCallFields fields;
    fields.toolCallId = std::move(toolCallId);
    fields.title = "Bash";
    fields.kind = ACP::ToolKind::Execute;
    // The approval's subject is expected to be this command, "make test", and not the title
    // "Bash".
    fields.rawInput = Foundation::JSONValue::object({{"command", "make test"}});
    return {std::move(sessionId), std::move(fields), std::move(options)};
}

// A session in a turn that lasts until released, with an agent that carries nothing, and a
// configuration the test may change before the session is made.
class DecisionFixture {
public:
    DecisionFixture()
    {
        // The replaced turn does nothing but wait, so a change of status in these tests comes from
        // the decisions and not from a turn that ended. The lambda holds its own shared reference
        // to the one-shot.
        harness.services.runTurn = [release = release](AgentSession&, std::string,
                                       AmbrelProtocol::PromptInput) -> asio::awaitable<void> { co_await release->wait(); };
        harness.services.makeExecution = executions.factory();
    }
    // Lets the held turn finish while the harness and the session still exist; otherwise its
    // coroutine would still be suspended when the members are destroyed. A test may already have
    // resumed the one-shot, as the stop test does, so this relies on a second resume doing no
    // harm.
    ~DecisionFixture()
    {
        release->resume(0);
        harness.context.poll();
    }

    // Makes the session, gives it the fake agent and starts the turn. A test that needs another
    // policy has to set it in config before this call, because the configuration is handed over
    // here. The returned pointer is also kept in the member that the other helpers use, so none of
    // them may be called earlier.
    std::shared_ptr<AgentSession> start(bool autoApprove, Ambrel::Store::SessionFile file = emptyFile(),
        Ambrel::Agents::AgentDefinition definition = agent())
    {
        session = AgentSession::make(harness.context.get_executor(), std::move(file), project(), std::move(definition),
            config, harness.outbox, harness.services);
        fake = harness.fakeAgent(session);
        // The agent has to be in place before the turn starts. The turn id is set by hand
        // afterwards, since the replaced turn body never sets one.
        harness.onStrand(*session, [&] {
            AgentSessionTestAccess::setAgent(*session, fake);
            session->startTurn({"go", {}, {}, {}}, autoApprove);
            AgentSessionTestAccess::setCurrentTurn(*session, "turn-1");
        });
        // Throws away what the start put out, so that a later drain returns just the output of the
        // test's own steps.
        harness.drain();
        return session;
    }

    // Delivers a tool call the way the agent would, as a session update. The id links it to a
    // later permission request with the same toolCallId, and the title is what a gateway session
    // judges the tool by.
    void reportTool(const std::string& toolCallId, const std::string& title)
    {
        ACP::ToolCallFields fields;
        fields.toolCallId = toolCallId;
        fields.title = title;
        harness.onStrand(*session, [&] {
            session->handleSessionUpdate({acpSessionId, {ACP::SessionUpdate::ToolCall{fields}}});
        });
    }

    // Returns at once: the coroutine moves on when the harness runs the context. A test that
    // expects a visible decision must therefore call waitForPending before it looks for the item,
    // and wait for the future only after answering.
    std::future<RequestPermissionOutcome> request(ACP::RequestPermissionRequest request)
    {
        return asio::co_spawn(
            harness.context, session->agentRequestPermission(*fake, std::move(request)), asio::use_future);
    }

    // Runs the context until the session has this many decisions waiting.
    void waitForPending(std::int64_t count)
    {
        // Gives up after 2000 rounds of about one millisecond, so a decision that never comes
        // fails the test after some two seconds instead of hanging it. The count must match
        // exactly; more decisions than asked for also end in the failure.
        for (int round = 0; round < 2000; ++round) {
            if (harness.onStrand(*session, [&] {
                    return session->summary(AmbrelProtocol::AccessLevel::Full).pendingDecisions;
                }) == count)
                return;
            harness.context.run_for(std::chrono::milliseconds(1));
        }
        // FAIL returns from this helper and not from the test, which goes on with its next line.
        FAIL() << "the decisions did not come";
    }

    // Answers on the strand; returns the refusal's text, or "".
    std::string answer(const std::string& decisionId, std::vector<std::string> optionIds,
        std::optional<std::string> text = std::nullopt, std::optional<std::string> by = "Phone")
    {
        return harness.onStrand(*session, [&]() -> std::string {
            // Refusals arrive as RPCErrorInfo and become text to compare; an exception of another
            // type is left to travel on and fail the test.
            try {
                session->answerDecision(decisionId, optionIds, text, by);
            } catch (const AmbrelProtocol::RPCErrorInfo& error) {
                return error.message;
            }
            return "";
        });
    }

    template <typename Body>
    Body last()
    {
        // Searches from the newest item back, so with several items of a kind the latest is
        // returned. The body is copied out while on the strand, which keeps it valid when the
        // session later changes its items. Finding none throws, which fails the test at the call.
        return harness.onStrand(*session, [&] {
            for (auto item = session->items().rbegin(); item != session->items().rend(); ++item)
                if (const auto* body = std::get_if<Body>(&item->body.value))
                    return *body;
            throw std::runtime_error("no such item");
        });
    }

    SessionStatus status()
    {
        return harness.onStrand(*session, [&] { return session->record().status; });
    }

    // The harness comes first because the one-shot below is built from its context. Members are
    // destroyed in reverse order, so the session and the fake agent go before the context they run
    // on.
    SessionHarness harness;
    FakeExecutionFactory executions;
    std::shared_ptr<Platform::OneShot<int>> release
        = std::make_shared<Platform::OneShot<int>>(harness.context.get_executor());
    std::shared_ptr<Ambrel::Host::HostConfigSnapshot> config
        = std::make_shared<Ambrel::Host::HostConfigSnapshot>(Ambrel::Host::HostConfig{});
    // Null until start has run.
    std::shared_ptr<AgentSession> session;
    std::shared_ptr<ACP::ACPAgent> fake;
};

// A session file that belongs to a client gateway. The id must equal the key the tests use in the
// configuration's policies, or the access level set there would not apply to this session.
Ambrel::Store::SessionFile gatewayFile()
{
    auto file = emptyFile();
    file.record.clientGatewayId = "gateway-1";
    file.record.executionWorkspace = workspaceBinding;
    return file;
}

} // namespace

// Nobody answers in this test: the futures become ready because the session itself picks an
// option. From reject, always and once it takes allow_once, the narrower permission, though it is
// listed last.
TEST(AgentSessionApprovals, AutoApprovePicksAllowOnceAndMarksTheToolItem)
{
    DecisionFixture fixture;
    fixture.start(true);
    fixture.reportTool("t1", "Bash");
    auto outcome = fixture.request(permissionRequest());
    EXPECT_EQ(fixture.harness.waitFor(outcome), RequestPermissionOutcome::selected("allow_once"));
    // The timeline tells the user that no person made this choice.
    EXPECT_EQ(fixture.last<TimelineBody::Tool>().item.decision, "Allowed automatically");

    // Allow-always is taken when no allow-once is offered; a missing tool item does not matter.
    auto always = fixture.request(permissionRequest({rejectAllowAlwaysAllowOnce[0], rejectAllowAlwaysAllowOnce[1]}, "t9"));
    EXPECT_EQ(fixture.harness.waitFor(always), RequestPermissionOutcome::selected("allow_always"));
    // An automatic answer leaves no decision waiting, so the session never has to stay in Waiting.
    EXPECT_EQ(fixture.status(), SessionStatus::Running);
}

// Three separate reasons keep a request from being allowed automatically: the turn does not ask
// for it, no allowing option is offered, or the gateway's access level is too low even though the
// turn asks for it. In each case the request must become an approval that a person can answer.
TEST(AgentSessionApprovals, ShowsAnApprovalWhenNothingMayAllowIt)
{
    struct Case {
        const char* name;
        bool autoApprove;
        bool gateway;
        std::vector<ACP::PermissionOption> options;
    };
    const Case cases[] = {
        {"without auto-approve", false, false, rejectAllowAlwaysAllowOnce},
        {"only reject options", true, false, {{"reject_once", "Reject", PermissionOptionKind::RejectOnce}}},
        {"gateway policy of interact", true, true, rejectAllowAlwaysAllowOnce},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DecisionFixture fixture;
        if (testCase.gateway) {
            // Set before start. Interact is what blocks the automatic answer here; with Full
            // access, the same file and tool are allowed without asking in
            // RefusesRequestsItCannotOwn.
            fixture.config->set([] {
                auto config = std::make_shared<Ambrel::Host::HostConfig>();
                config->policies["gateway-1"].defaultAccess = AmbrelProtocol::AccessLevel::Interact;
                return config;
            }());
            fixture.start(testCase.autoApprove, gatewayFile());
            fixture.harness.onStrand(*fixture.session, [&] { fixture.session->resolveExecution(); });
            // A gateway session needs an execution tool here. A tool titled "Bash" would have its
            // request cancelled instead of shown.
            fixture.reportTool("t1", "mcp__ambrel__vm_exec");
        } else {
            fixture.start(testCase.autoApprove);
            fixture.reportTool("t1", "Bash");
        }
        auto outcome = fixture.request(permissionRequest(testCase.options));
        // The approval item does not exist until the request's coroutine has run, so this wait
        // must come before the item is read.
        fixture.waitForPending(1);
        const auto approval = fixture.last<TimelineBody::Approval>().item;
        EXPECT_EQ(approval.title, "Wants to run a command");
        EXPECT_EQ(approval.subject, "make test");
        EXPECT_EQ(approval.toolCallId, "t1");
        // A default-made state stands for a decision that is still open.
        EXPECT_EQ(approval.state, DecisionState{});
        EXPECT_EQ(fixture.status(), SessionStatus::Waiting);
        // Start has already drained its own output, so what is collected here comes from the tool
        // report and the request.
        const auto outputs = fixture.harness.drain();
        const auto decision = std::find_if(outputs.begin(), outputs.end(),
            [](const auto& output) { return std::holds_alternative<SessionOutput::Decision>(output.value); });
        // Stops the test before the end iterator would be dereferenced below.
        ASSERT_NE(decision, outputs.end());
        const auto& alert = std::get<SessionOutput::Decision>(decision->value).alert;
        EXPECT_EQ(alert.title, "Project \u00B7 Wants to run a command");
        EXPECT_EQ(alert.approvalId, approval.approvalId);
        EXPECT_EQ(alert.rejectOptionId, "reject_once");
        // The alert offers one allowing choice. With three options that is allow_once and not
        // allow_always; with the lone reject option there is nothing to allow, so the id is empty.
        EXPECT_EQ(alert.allowOptionId, testCase.options.size() > 1 ? std::optional<std::string>("allow_once") : std::nullopt);

        // Settling the one open decision both completes the agent's request and takes the session
        // from Waiting back to Running.
        EXPECT_EQ(fixture.answer(approval.approvalId, {"reject_once"}), "");
        EXPECT_EQ(fixture.harness.waitFor(outcome), RequestPermissionOutcome::selected("reject_once"));
        EXPECT_EQ(fixture.status(), SessionStatus::Running);
    }
}

// The agent sends no further update here, so the tool's state afterwards is the session's own
// doing. A denied call is closed as Failed at once, while an allowed one stays Pending until the
// agent reports on it.
TEST(AgentSessionApprovals, ARefusedCallEndsFailedAndAnAllowedOneStaysTheAgents)
{
    struct Case {
        const char* name;
        std::string option;
        AmbrelProtocol::ToolState state;
    };
    const Case cases[] = {
        {"allowed", "allow_once", AmbrelProtocol::ToolState::Pending},
        {"denied", "reject_once", AmbrelProtocol::ToolState::Failed},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DecisionFixture fixture;
        fixture.start(false);
        fixture.reportTool("t1", "Edit a.txt");
        auto outcome = fixture.request(permissionRequest());
        fixture.waitForPending(1);
        const auto approval = fixture.last<TimelineBody::Approval>().item;
        EXPECT_EQ(fixture.answer(approval.approvalId, {testCase.option}), "");
        EXPECT_EQ(fixture.harness.waitFor(outcome), RequestPermissionOutcome::selected(testCase.option));
        EXPECT_EQ(fixture.last<TimelineBody::Tool>().item.state, testCase.state);
    }
}

// Both turns are auto-approved, so a cancelled outcome shows that ownership is checked before the
// automatic choice. The first request names a protocol session other than this one.
TEST(AgentSessionApprovals, RefusesRequestsItCannotOwn)
{
    DecisionFixture fixture;
    fixture.start(true);
    auto other = fixture.request(permissionRequest(rejectAllowAlwaysAllowOnce, "t1", "acp-other"));
    EXPECT_EQ(fixture.harness.waitFor(other), RequestPermissionOutcome::cancelled());

    // A gateway session lets only the execution tools ask.
    DecisionFixture gateway;
    // Full access removes the policy as a reason to refuse, which leaves the tool itself as the
    // difference between the two requests below.
    gateway.config->set([] {
        auto config = std::make_shared<Ambrel::Host::HostConfig>();
        config->policies["gateway-1"].defaultAccess = AmbrelProtocol::AccessLevel::Full;
        return config;
    }());
    gateway.start(true, gatewayFile());
    gateway.harness.onStrand(*gateway.session, [&] { gateway.session->resolveExecution(); });
    gateway.reportTool("t1", "Bash");
    gateway.reportTool("t2", "mcp__ambrel__vm_exec");
    // Both requests carry the same options; the session tells them apart by the title reported
    // earlier under each tool call id.
    auto bash = gateway.request(permissionRequest(rejectAllowAlwaysAllowOnce, "t1"));
    EXPECT_EQ(gateway.harness.waitFor(bash), RequestPermissionOutcome::cancelled());
    auto exec = gateway.request(permissionRequest(rejectAllowAlwaysAllowOnce, "t2"));
    EXPECT_EQ(gateway.harness.waitFor(exec), RequestPermissionOutcome::selected("allow_once"));
    const auto& calls = gateway.executions.made.at(0)->calls;
    // Two requests were made but access was verified once, so a request does not reach that check
    // merely by being made.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "verifyAccess"), 1);
}

// A specific category decides the text by itself. For Other the title is searched instead, without
// regard to case: "BASH ls" and a title in backticks count as commands, "MultiEdit a.txt" as an
// edit. When nothing matches, the title itself becomes the headline.
TEST(AgentSessionApprovals, HeadlinesByCategoryAndTitle)
{
    struct Case {
        ToolCategory category;
        std::string title;
        bool diffs;
        std::string headline;
        std::string explanation;
    };
    // Five characters over the limit: a headline taken from the title keeps 40 characters and
    // gains an ellipsis.
    const std::string long45(45, 'x');
    const Case cases[] = {
        {ToolCategory::Search, "grep", false, "Wants to read content", "Read-only. No files change."},
        {ToolCategory::Edit, "Edit", false, "Wants to edit a file", "Allowing writes this file."},
        {ToolCategory::Edit, "Edit", true, "Wants to edit a file", "Allowing writes the changes below."},
        {ToolCategory::Delete, "rm", false, "Wants to delete files", "Deleted files can't be restored from Ambrel. Please confirm."},
        {ToolCategory::Move, "mv", false, "Wants to move files", "Allowing moves or renames the file."},
        {ToolCategory::Fetch, "curl", false, "Wants to access the network", "Allowing requests this address."},
        {ToolCategory::Other, "BASH ls", false, "Wants to run a command", "Allowing runs this command in the project folder."},
        {ToolCategory::Other, "`make`", false, "Wants to run a command", "Allowing runs this command in the project folder."},
        {ToolCategory::Other, "MultiEdit a.txt", false, "Wants to edit a file", "Allowing writes this file."},
        {ToolCategory::Other, "Read a.txt", false, "Wants to read content", "Read-only. No files change."},
        {ToolCategory::Other, "WebSearch", false, "Wants to access the network", "Allowing requests this address."},
        {ToolCategory::Other, long45, false, std::string(40, 'x') + "\u2026", "Needs your confirmation to continue."},
        {ToolCategory::Think, "Plan", false, "Plan", "Needs your confirmation to continue."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        AmbrelProtocol::ToolCallItem item;
        item.title = testCase.title;
        item.category = testCase.category;
        // One empty diff is enough, because the explanation depends on whether there are diffs and
        // not on what they hold.
        if (testCase.diffs)
            item.diffs.push_back({});
        EXPECT_EQ(AgentSession::approvalText(item), std::make_pair(testCase.headline, testCase.explanation));
    }
}

// Known ids and names are replaced by fixed labels, and anything else keeps the agent's name. The
// id outranks the kind: "allow-once" gives "Allow once" even with a reject kind. Names match
// without regard to case, as "ALLOW" shows. A lasting rejection named "Reject" is not shortened to
// "Deny", which would hide that it differs from a single one, and the id "Allow" is not treated as
// a name, so "Go" stays.
TEST(AgentSessionApprovals, OptionLabels)
{
    struct Case {
        ACP::PermissionOption option;
        std::string label;
    };
    const Case cases[] = {
        {{"proceed_once", "Yes", PermissionOptionKind::AllowOnce}, "Allow once"},
        {{"allow-once", "x", PermissionOptionKind::RejectOnce}, "Allow once"},
        {{"proceed_always", "Yes, always", PermissionOptionKind::AllowAlways}, "Always allow"},
        {{"allow_always", "x", PermissionOptionKind::AllowAlways}, "Always allow"},
        {{"cancel", "No", PermissionOptionKind::RejectOnce}, "Deny"},
        {{"always-7", "Always for this folder", PermissionOptionKind::AllowAlways}, "Always for this folder"},
        {{"o-1", "ALLOW", PermissionOptionKind::AllowOnce}, "Allow once"},
        {{"o-2", "Reject", PermissionOptionKind::RejectOnce}, "Deny"},
        {{"reject_always", "Reject", PermissionOptionKind::RejectAlways}, "Reject"},
        {{"Allow", "Go", PermissionOptionKind::AllowOnce}, "Go"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.option.optionId);
        EXPECT_EQ(AgentSession::optionLabel(testCase.option), testCase.label);
    }
}

TEST(AgentSessionDecisions, ARejectionsNoteGoesFirstInTheQueueAndAnAllowsNoteIsDropped)
{
    DecisionFixture fixture;
    const auto session = fixture.start(false);
    // Something must already be queued, or the test could not tell the front of the queue from its
    // end.
    fixture.harness.onStrand(*session, [&] { AgentSessionTestAccess::queue(*session, {"earlier", {}, {}, {}}); });
    auto first = fixture.request(permissionRequest(rejectAllowAlwaysAllowOnce, "t1"));
    auto second = fixture.request(permissionRequest(rejectAllowAlwaysAllowOnce, "t2"));
    // Both requests have to be waiting before the items are collected; otherwise the second id
    // could be absent.
    fixture.waitForPending(2);
    std::vector<std::string> approvalIds;
    fixture.harness.onStrand(*session, [&] {
        for (const auto& item : session->items())
            if (std::holds_alternative<TimelineBody::Approval>(item.body.value))
                approvalIds.push_back(item.id);
    });
    // Guards the indexing below. The ids are in timeline order, so the first belongs to t1 and the
    // second to t2.
    ASSERT_EQ(approvalIds.size(), 2u);

    // A refused answer leaves the decision open: after an empty list and an unknown id, the valid
    // answer below still succeeds.
    EXPECT_EQ(fixture.answer(approvalIds[0], {}), "Invalid option");
    EXPECT_EQ(fixture.answer(approvalIds[0], {"maybe"}), "Invalid option");
    // Two options are given and the first one counts, so this is a rejection. The note is trimmed
    // to "use tabs" before it is queued.
    EXPECT_EQ(fixture.answer(approvalIds[0], {"reject_once", "allow_once"}, "  use tabs \n"), "");
    EXPECT_EQ(fixture.harness.waitFor(first), RequestPermissionOutcome::selected("reject_once"));
    // The first answer stands; a late one from another device is refused and changes nothing.
    EXPECT_EQ(fixture.answer(approvalIds[0], {"allow_once"}), "This request was already handled");
    EXPECT_EQ(fixture.status(), SessionStatus::Waiting) << "one approval still waits";
    EXPECT_EQ(fixture.answer(approvalIds[1], {"allow_once"}, "ignored"), "");
    EXPECT_EQ(fixture.harness.waitFor(second), RequestPermissionOutcome::selected("allow_once"));
    EXPECT_EQ(fixture.status(), SessionStatus::Running);

    fixture.harness.onStrand(*session, [&] {
        const auto prompts = session->queuedPrompts();
        // Two prompts and not three: "ignored" came with an allow and was dropped. The rejection's
        // note went ahead of "earlier" because it tells the agent what to do instead.
        ASSERT_EQ(prompts.size(), 2u);
        EXPECT_EQ(prompts[0].text, "use tabs");
        EXPECT_EQ(prompts[1].text, "earlier");
        // The two approvals are the last items, so the rejected one is second from the end. Its
        // state keeps the shown label "Deny", not the option id.
        const auto& rejected = std::get<TimelineBody::Approval>(session->items()[session->items().size() - 2].body.value);
        EXPECT_EQ(rejected.item.state, (DecisionState{DecisionState::Resolved{"Deny", false, "Phone"}}));
    });
}

// An answer produces two texts: one for the timeline, with letters, and one for the agent, with
// plain option texts. Both are built from the same option ids and note.
TEST(AgentSessionDecisions, QuestionsAnswerWithTheirLettersAndTexts)
{
    struct Case {
        const char* name;
        std::vector<std::string> optionIds;
        std::optional<std::string> text;
        std::string choice;
        std::string reply;
    };
    // Ids count from zero, so o1 is letter B. Naming o1 twice counts once, and o1 before o0 still
    // gives A then B, the order of the options. The unknown o9 is passed over because a text came
    // with it, and that text alone is the answer.
    const Case cases[] = {
        {"option and note", {"o1", "o1"}, " please hurry ", "B \u00B7 No\uFF1Bplease hurry",
         "The user chose: No\nThey added: please hurry"},
        {"text only", {"o9"}, "later", "later", "The user answered: later"},
        {"two options", {"o1", "o0"}, std::nullopt, "A \u00B7 Yes\uFF1B" "B \u00B7 No", "The user chose: Yes, No"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DecisionFixture fixture;
        const auto session = fixture.start(false);
        // Options may be plain strings or objects with a label; mixing them checks that both end
        // up as texts, "Yes" and "No".
        const auto arguments = Foundation::JSONValue::parse(R"({"question":"Tabs?","options":["Yes",{"label":"No"}]})");
        auto asked = asio::co_spawn(session->strand(), session->ask(arguments), asio::use_future);
        fixture.waitForPending(1);
        const std::string questionId = fixture.last<TimelineBody::Question>().item.questionId;
        // With the unknown o7 dropped and the blank text trimmed away nothing is left, so the
        // answer is refused and the question stays open for the next one.
        EXPECT_EQ(fixture.answer(questionId, {"o7"}, "  \n"), "Pick an option or write a reply");
        EXPECT_EQ(fixture.answer(questionId, testCase.optionIds, testCase.text, "Mac"), "");
        // The second field is false for a real answer and true in the stop test, where the
        // question ends unanswered.
        EXPECT_EQ(fixture.harness.waitFor(asked), (Ambrel::Store::ToolResponse{testCase.reply, false, std::nullopt}));
        EXPECT_EQ(fixture.last<TimelineBody::Question>().item.state,
            (DecisionState{DecisionState::Resolved{testCase.choice, true, "Mac"}}));
        EXPECT_EQ(fixture.status(), SessionStatus::Running);
    }
}

// The protocol wants every waiting permission request answered cancelled once the client
// cancels: a stop releases the approvals and questions before it tells the agent.
TEST(AgentSessionDecisions, AStopReleasesWhatWaits)
{
    DecisionFixture fixture;
    const auto session = fixture.start(false);
    auto approval = fixture.request(permissionRequest());
    auto asked = asio::co_spawn(session->strand(),
        session->ask(Foundation::JSONValue::parse(R"({"question":"Tabs?","options":["Yes"]})")), asio::use_future);
    // Both must be waiting before the stop, or it might find nothing to release.
    fixture.waitForPending(2);
    auto stopped = asio::co_spawn(session->strand(), session->stopTurn(), asio::use_future);
    // The turn is still held by the one-shot at this point. That both futures become ready now
    // shows that the stop itself releases them, not the end of the turn.
    EXPECT_EQ(fixture.harness.waitFor(approval), RequestPermissionOutcome::cancelled());
    EXPECT_EQ(fixture.harness.waitFor(asked),
        (Ambrel::Store::ToolResponse{"The user did not answer (the turn was stopped).", true, std::nullopt}));
    // Lets the held turn end before the test waits for the stop to complete.
    fixture.release->resume(0);
    fixture.harness.waitFor(stopped);
    EXPECT_EQ(fixture.last<TimelineBody::Approval>().item.state, DecisionState{DecisionState::Cancelled{}});
    EXPECT_EQ(fixture.last<TimelineBody::Question>().item.state, DecisionState{DecisionState::Cancelled{}});
}

// End to end with the scripted agent: its turn waits for the permission answer, which a stop
// gives as cancelled.
TEST(AgentSessionDecisions, TheAgentGetsTheAnswerOrACancellationOnAStop)
{
    TurnHarness harness;
    const auto session = harness.session();
    ASSERT_EQ(harness.submit(session, "Go"), "");
    // The scripted agent asks for permission during its turn; stopping earlier would leave no
    // request to cancel.
    harness.waitUntil(session, [&] { return session->record().status == SessionStatus::Waiting; });
    auto stopped = asio::co_spawn(session->strand(), session->stopTurn(), asio::use_future);
    harness.waitFor(stopped);
    // The id is tested for first because indexing a constant JSON object with an absent key is
    // undefined, and notifications carry no id.
    const auto isAnswer = [](const auto& message) { return message.contains("id") && message["id"] == "perm-1"; };
    // The agent is a separate party that logs in its own time, so the finished stop does not mean
    // its log already holds the answer.
    harness.waitUntil(session, [&] {
        const auto logged = TestSupport::jsonLinesOfFile(harness.messageLog());
        return std::any_of(logged.begin(), logged.end(), isAnswer);
    });
    const auto received = TestSupport::jsonLinesOfFile(harness.messageLog());
    const auto answer = std::find_if(received.begin(), received.end(), isAnswer);
    const auto cancel = std::find_if(received.begin(), received.end(),
        [](const auto& message) { return message.value("method", "") == "session/cancel"; });
    // Both messages must have arrived; their order in the log is not compared.
    ASSERT_NE(answer, received.end());
    ASSERT_NE(cancel, received.end());
    EXPECT_EQ((*answer)["result"], nlohmann::json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
    EXPECT_EQ(harness.lastSummary(session).outcome, AmbrelProtocol::TurnSummary::Outcome::Cancelled);
}

} // namespace AgentSessionDecisionsTests
