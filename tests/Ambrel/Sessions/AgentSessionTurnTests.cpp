/*
 * Runs whole turns, from the submitted message to the summary, against a scripted agent: a message
 * such as `script:reply one` tells the agent how to behave. A test submits, waits for the end of
 * the turn by its running number in the session, then checks the outcome, the record, the finish
 * alerts and what the agent was sent. submit() returns an empty text when the message was taken,
 * and finishedAlerts() gives the alerts since the last look. Record and items are read on the
 * session's strand, and each test stops its agent at the end.
 */
#include "Ambrel/Sessions/AgentSession.hpp"

#include "AmbrelProtocol/AlertContent.hpp"
#include "Foundation/UnicodeText.hpp"
#include "TurnHarness.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace AgentSessionTurnTests {

using namespace SessionTestSupport;
using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::ToolState;
using Outcome = AmbrelProtocol::TurnSummary::Outcome;

namespace {

// Empty when no item has the identifier. An item that has it must be a tool item, or std::get
// throws. It reads the live items, so it is called on the strand.
std::optional<ToolState> toolState(const AgentSession& session, const std::string& itemId)
{
    for (const auto& item : session.items())
        if (item.id == itemId)
            return std::get<TimelineBody::Tool>(item.body.value).item.state;
    return std::nullopt;
}

TEST(AgentSessionTurn, SubmittedMessageRunsOneTurnThatEditsAFile)
{
    TurnHarness harness;
    harness.git.write("notes.txt", "old\n");
    const auto session = harness.session();
    const std::string operationId = Foundation::newUUIDText();
    const std::string edit = "script:edit notes.txt new";
    EXPECT_EQ(harness.submit(session, edit, operationId), "");
    harness.waitForTurnEnd(session, 1);

    EXPECT_EQ(harness.git.read("notes.txt"), "new");
    const auto summary = harness.lastSummary(session);
    EXPECT_EQ(summary.outcome, Outcome::Completed);
    ASSERT_EQ(summary.files.size(), 1u);
    EXPECT_EQ(summary.files[0].path, "notes.txt");
    EXPECT_EQ(summary.files[0].change, AmbrelProtocol::DiffStat::Change::Modified);
    // The alert counts the changed files; a turn that changes none gets the agent's reply, as the
    // second turn shows.
    EXPECT_EQ(harness.finishedAlerts(), std::vector<std::string>{"Done, changed 1 files"});
    harness.onStrand(*session, [&] {
        const auto& record = session->record();
        EXPECT_EQ(record.status, SessionStatus::Done);
        const auto& turn = record.turns.back();
        EXPECT_EQ(summary.turnId, turn.id);
        // An ASSERT returns only from this lambda, not from the test, but it does guard the
        // dereferences below.
        ASSERT_TRUE(turn.startTree && turn.endTree && turn.endedAt);
        EXPECT_TRUE(turn.startTree->starts_with("am1:"));
        EXPECT_TRUE(turn.endTree->starts_with("am1:"));
        EXPECT_NE(*turn.startTree, *turn.endTree);
        EXPECT_EQ(toolState(*session, "tool-edit-1"), ToolState::Completed);
        // The receipt is what lets the session know the operation ID again when the same message
        // is sent twice.
        EXPECT_EQ(record.promptReceipts->size(), 1u);
    });

    // The same request again is recognised; changed or malformed ones are refused.
    EXPECT_EQ(harness.submit(session, edit, operationId), "");
    EXPECT_EQ(harness.submit(session, "script:reply other", operationId),
        "Operation ID was reused for a different message.");
    EXPECT_EQ(harness.submit(session, edit, "abc"), "Invalid operation ID or session request limit reached.");
    // The repeat was answered with an empty text like the first submission, so only the count of
    // prompts shows that it was not sent again.
    EXPECT_EQ(harness.prompts().size(), 1u);
    // An upper-case UUID is a UUID too.
    std::string upper = Foundation::newUUIDText();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(harness.submit(session, "script:reply fine", upper), "");
    harness.waitForTurnEnd(session, 2);
    EXPECT_EQ(harness.finishedAlerts(), std::vector<std::string>{"fine"}) << "the agent's reply, no files changed";
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionTurn, WithoutSnapshotsTheTurnListsTheFilesTheAgentReported)
{
    TurnHarness harness;
    harness.git.write("b.txt", "old\n");
    // Snapshots refuse a project reached through a symbolic link.
    const auto link = harness.folder.path() / "linked";
    std::filesystem::create_directory_symlink(harness.git.root(), link);
    harness.writeSetup();
    const auto session = harness.make(newFile(), project(link.string()), harness.nativeAgent("claude"));
    harness.onStrand(*session, [&] {
        session->sendOrQueue({"script:edit b.txt new", {}, {}, {}}, std::nullopt, false);
    });
    harness.waitForTurnEnd(session, 1);
    // No start tree means that the turn has no snapshot to compare with, so the one file listed
    // below comes from the agent's own reports. Its path is still relative to the project.
    harness.onStrand(*session, [&] { EXPECT_FALSE(session->record().turns.back().startTree); });
    const auto files = harness.lastSummary(session).files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "b.txt");
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionTurn, MessagesWithoutIdWaitForTheTurnAndRunInOrder)
{
    TurnHarness harness;
    const auto session = harness.session();
    EXPECT_EQ(harness.submit(session, "script:hang"), "");
    harness.waitForPrompts(session, 1);
    // A message with an operation ID is refused while a turn runs, and one without is queued. A
    // caller with an ID thus learns at once that nothing was taken.
    EXPECT_EQ(harness.submit(session, "script:reply one", Foundation::newUUIDText()),
        "Stop the current task before submitting another message.");
    EXPECT_EQ(harness.submit(session, "script:reply one"), "");
    EXPECT_EQ(harness.submit(session, "script:reply two"), "");
    harness.onStrand(*session, [&] {
        EXPECT_EQ(session->queuedPrompts().size(), 2u);
        EXPECT_EQ(notices(*session), std::vector<std::string>(2, "info: Queued. Sends when the current turn ends"));
    });
    // The agent ends the turn itself: the queue goes on.
    harness.cancelFromAgent(session);
    // The hanging turn and the two from the queue make three. A cancellation that comes from the
    // agent does not clear the queue, unlike the failed gateway turn further down.
    harness.waitForTurnEnd(session, 3);
    EXPECT_EQ(harness.scripts(), (std::vector<std::string>{"script:hang", "script:reply one", "script:reply two"}));
    EXPECT_EQ(harness.finishedAlerts(), (std::vector<std::string>{"Stopped", "one", "two"}));
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionTurn, AFailedImmediateSaveKeepsNoReceipt)
{
    TurnHarness harness;
    bool failWrites = true;
    // The flag is captured by reference, so the test can let later writes through without
    // replacing the function in a live session.
    harness.services.writeFile = [&failWrites](const std::filesystem::path& path, std::string_view text) {
        if (failWrites)
            throw std::runtime_error("The disk is full.");
        Ambrel::Store::writeSessionFileText(path, text);
    };
    const auto session = harness.session();
    const std::string operationId = Foundation::newUUIDText();
    // Throws away what making the session put out, so that the check for empty output below sees
    // only the failed submission.
    harness.drain();
    EXPECT_EQ(harness.submit(session, "script:reply saved", operationId), "The disk is full.");
    harness.onStrand(*session, [&] {
        EXPECT_FALSE(session->record().promptReceipts);
        EXPECT_FALSE(session->isTurnRunning());
        EXPECT_TRUE(session->items().empty()) << "the opened turn was withdrawn";
        EXPECT_EQ(session->record().status, SessionStatus::Idle);
    });
    EXPECT_TRUE(harness.drain().empty()) << "nothing of the withdrawn turn left the session";
    failWrites = false;
    // The retry uses the same operation ID. Had the failed attempt left a receipt, this would
    // count as a repeat and be answered with an empty text without being sent; the list of scripts
    // shows that it was sent.
    EXPECT_EQ(harness.submit(session, "script:reply saved", operationId), "");
    harness.waitForTurnEnd(session, 1);
    EXPECT_EQ(harness.scripts(), std::vector<std::string>{"script:reply saved"}) << "the retry was sent";
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionTurn, EachEndingGivesItsOutcomeStatusAlertAndToolStates)
{
    struct Row {
        std::string script;
        Outcome outcome;
        SessionStatus status;
        std::string alert;
        // Empty where no tool state is checked. In the other rows it is the state of
        // `tool-open-1`: completed after end_turn, failed after the four other stops.
        std::optional<ToolState> openTool;
    };
    // Longer than the alert takes: `Error: ` has 7 characters, 133 of the message follow, and the
    // ellipsis comes after these 140. The summary keeps all 300.
    const std::string longError(300, 'x');
    // The whole sentence, with the login command of the harness's agent, is in the summary.
    const std::string signIn = "The agent needs to sign in (finish signing in to it in a terminal, then try again). "
                               "Its login command, shown in Settings \u203A Coding Agent, is: claude, then /login";
    // Failures are not all reported alike: the text of the -32000 row is replaced with the sign-in
    // instructions, while that of the -32603 row goes through as it came.
    const std::vector<Row> rows{
        {"script:stop end_turn", Outcome::Completed, SessionStatus::Done, "script:stop end_turn", ToolState::Completed},
        {"script:stop max_tokens", Outcome::Limit, SessionStatus::Done, "Limit reached; the turn ended early",
            ToolState::Failed},
        {"script:stop max_turn_requests", Outcome::Limit, SessionStatus::Done, "Limit reached; the turn ended early",
            ToolState::Failed},
        {"script:stop refusal", Outcome::Refused, SessionStatus::Done, "The agent refused this request",
            ToolState::Failed},
        {"script:stop cancelled", Outcome::Cancelled, SessionStatus::Idle, "Stopped", ToolState::Failed},
        {"script:fail -32000 Authentication required", Outcome::Failed, SessionStatus::Error,
            Foundation::UnicodeText::abbreviated("Error: " + signIn, AmbrelProtocol::AlertContent::failureTextCharacters),
            std::nullopt},
        {"script:fail -32603 " + longError, Outcome::Failed, SessionStatus::Error,
            "Error: " + std::string(133, 'x') + "\u2026", std::nullopt},
    };
    // One session runs every row in turn, so each ending, failures included, must leave it able to
    // take the next message.
    TurnHarness harness;
    const auto session = harness.session();
    std::size_t turns = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        EXPECT_EQ(harness.submit(session, row.script), "");
        harness.waitForTurnEnd(session, ++turns);
        const auto summary = harness.lastSummary(session);
        EXPECT_EQ(summary.outcome, row.outcome);
        EXPECT_EQ(harness.finishedAlerts(), std::vector<std::string>{row.alert});
        harness.onStrand(*session, [&] {
            EXPECT_EQ(session->record().status, row.status);
            if (row.openTool) {
                EXPECT_EQ(toolState(*session, "tool-open-1"), row.openTool);
            }
        });
        // Only a failed turn has an error text; a limit, refusal or cancellation is told by its
        // outcome alone.
        if (row.outcome != Outcome::Failed) {
            EXPECT_FALSE(summary.error);
        }
        if (row.script.find("-32000") != std::string::npos) {
            EXPECT_EQ(summary.error, signIn);
        }
    }
    // The summary keeps the whole message that the alert cuts.
    EXPECT_EQ(harness.lastSummary(session).error, longError);
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionTurn, CodexModelRejectionsNameTheModelAndTheRemedy)
{
    const std::string remedy = " for the current account or sign-in method. Choose a model offered by this execution "
                               "provider, then resend the message yourself. Model selection alone does not verify "
                               "account access.\n\nProvider response: model_not_found: gone";
    // Runs once with a model in the record and once without; in the second case the sentence uses
    // the words `selected model` in place of a name.
    for (const std::optional<std::string>& model : {std::optional<std::string>("gpt-x"), std::optional<std::string>()}) {
        TurnHarness harness;
        auto file = newFile();
        file.record.modelId = model;
        const auto session = harness.session(file, "codex");
        EXPECT_EQ(harness.submit(session, "script:fail -32603 model_not_found: gone"), "");
        harness.waitForTurnEnd(session, 1);
        EXPECT_EQ(harness.lastSummary(session).error,
            "Codex rejected model " + model.value_or("selected model") + remedy);
        harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
    }
    // Another agent's error stays as it came.
    TurnHarness harness;
    const auto session = harness.session();
    EXPECT_EQ(harness.submit(session, "script:fail -32603 model_not_found: gone"), "");
    harness.waitForTurnEnd(session, 1);
    EXPECT_EQ(harness.lastSummary(session).error, "model_not_found: gone");
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionTurn, TheTwoHundredAndFirstTurnDropsTheOldest)
{
    TurnHarness harness;
    auto file = newFile();
    // The identifiers run from old-0 to old-199, a full record. The new turn would make 201, so
    // old-0 goes and old-1 becomes the first.
    for (int index = 0; index < 200; ++index)
        file.record.turns.push_back({"old-" + std::to_string(index), {}, {}, {}, {}});
    const auto session = harness.session(file);
    EXPECT_EQ(harness.submit(session, "script:reply x"), "");
    // The old turns have no end time, so a last turn that has one must be the new turn, finished.
    harness.waitUntil(session, [&] { return !session->isTurnRunning() && session->record().turns.back().endedAt; });
    harness.onStrand(*session, [&] {
        const auto& turns = session->record().turns;
        EXPECT_EQ(turns.size(), 200u);
        EXPECT_EQ(turns.front().id, "old-1");
    });
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionTurn, AFailedGatewayTurnDropsItsQueue)
{
    TurnHarness harness;
    const auto session = harness.gatewaySession();
    // All three go in within one step on the strand, so the first turn cannot end before the other
    // two are queued.
    harness.onStrand(*session, [&] {
        session->sendOrQueue({"script:fail -32603 broken", {}, {}, {}}, std::nullopt, false);
        session->sendOrQueue({"script:reply one", {}, {}, {}}, std::nullopt, false);
        session->sendOrQueue({"script:reply two", {}, {}, {}}, std::nullopt, false);
    });
    harness.waitForTurnEnd(session, 1);
    harness.onStrand(*session, [&] {
        EXPECT_TRUE(session->queuedPrompts().empty());
        EXPECT_EQ(session->record().status, SessionStatus::Error);
    });
    // The agent got only the first message: the two behind it were dropped with the queue, not
    // sent after the failure.
    EXPECT_EQ(harness.scripts(), std::vector<std::string>{"script:fail -32603 broken"});
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

TEST(AgentSessionTurn, GatewayPromptsAreWrappedAndRefuseCommandLineControls)
{
    TurnHarness harness;
    const auto session = harness.gatewaySession();
    // The command is recognised in spite of the leading spaces. submit() accepts the message and
    // the refusal becomes the error of the turn, so nothing reaches the agent.
    EXPECT_EQ(harness.submit(session, "  /model x"), "");
    harness.waitForTurnEnd(session, 1);
    EXPECT_EQ(harness.lastSummary(session).error, "Model CLI control commands are disabled for VM sessions.");
    EXPECT_TRUE(harness.prompts().empty());

    AmbrelProtocol::PromptInput input{"script:reply ok", {}, {}, {}};
    input.files = std::vector<AmbrelProtocol::PromptInput::FileMention>{
        {"/guest/a.txt", "a.txt", false}, {"/guest/src", "src", true}};
    harness.onStrand(*session, [&] { session->sendOrQueue(input, std::nullopt, false); });
    // The refused turn counts, so this is the second although the agent gets its first prompt
    // here.
    harness.waitForTurnEnd(session, 2);
    const auto prompts = harness.prompts();
    ASSERT_EQ(prompts.size(), 1u);
    // The prompt has three text blocks in this order: the fixed instructions, the user's own text
    // unchanged, and the mentioned files by their guest paths. The comparison is exact, so a
    // change in the session's wording has to be made here too.
    const nlohmann::json expected = nlohmann::json::array({
        {{"type", "text"},
            {"text",
                "Your only execution environment is the dedicated Proxy workspace, NOT a VM. Commands run as the "
                "Proxy's current macOS account. Do not read, modify, search or run commands outside the root returned "
                "by vm_identity, including parent directories and other workspaces. Do not access credentials, change "
                "global settings, or operate Git. Dependencies and build outputs stay in this workspace. Use only "
                "ambrel vm_* and ios_* tools (legacy vm names apply to either environment). iOS tools manage only "
                "this project simulator on the assigned execution machine. No local fallback. The local cwd is an "
                "empty provider state directory, never the project. Use vm_identity to discover the project root. "
                "Never claim a command or file operation succeeded without a successful tool result. Do not retry "
                "failed or disconnected commands automatically. Before dependency installation call vm_toolchain, "
                "read all declared tool versions/constraints and lock files, select existing matching tools and use "
                "locked installs. Stop on missing/incompatible versions. Never install on reconnect, upgrade tools or "
                "rewrite lock files just to bypass a version error."}},
        {{"type", "text"}, {"text", "script:reply ok"}},
        {{"type", "text"}, {"text", "Guest file references (open with VM tools only): /guest/a.txt, /guest/src"}},
    });
    EXPECT_EQ(prompts[0]["params"]["prompt"], expected);
    // The execution was resumed and snapshotted before the prompt and confirmed after it.
    const auto& calls = harness.executions.made.back()->calls;
    // Only the last six calls are compared, in order, which leaves out whatever the execution was
    // asked to do earlier.
    const std::vector<std::string> tail(calls.end() - 6, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "start", "resumeTurn", "snapshotCode", "finishIOSJobs", "start", "snapshotCode"}));
    harness.stop(harness.onStrand(*session, [&] { return session->agent(); }));
}

} // namespace

} // namespace AgentSessionTurnTests
