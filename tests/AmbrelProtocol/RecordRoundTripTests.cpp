// What each record reads from its fixtures it writes back equal as JSON, and what it writes it
// reads back equal. One row per record (see RecordRow.hpp).
#include "AmbrelProtocol/AccessLevel.hpp"
#include "AmbrelProtocol/AlertContent.hpp"
#include "AmbrelProtocol/AppMessage.hpp"
#include "AmbrelProtocol/DecisionState.hpp"
#include "AmbrelProtocol/DisplayInfo.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/EnvelopeHeader.hpp"
#include "AmbrelProtocol/EnvelopeKind.hpp"
#include "AmbrelProtocol/ExecutionVMBinding.hpp"
#include "AmbrelProtocol/ExecutionWorkspaceBinding.hpp"
#include "AmbrelProtocol/FileEntry.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/GuestDesktopPacket.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/InputEvent.hpp"
#include "AmbrelProtocol/InputLease.hpp"
#include "AmbrelProtocol/LanHello.hpp"
#include "AmbrelProtocol/MacRole.hpp"
#include "AmbrelProtocol/PortInfo.hpp"
#include "AmbrelProtocol/ProjectSyncRequest.hpp"
#include "AmbrelProtocol/ProjectSyncResult.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/ProtocolFixtures.hpp"
#include "AmbrelProtocol/ProxyNotification.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AmbrelProtocol/PushHint.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/ScheduledTask.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValueCoding.hpp"
#include "RecordRow.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace RecordRoundTripTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;
using namespace RecordRows;

namespace {

// The 123 ms beyond the whole second make a coder that cuts dates to seconds come back unequal.
const Foundation::Date someDate = Foundation::Date::fromMillisecondsSince1970(1765843200123);

// Gives a new, equal value on each call. Its diff also serves the FileDiff, ApprovalItem and
// TurnDiffResult rows, so diffs must keep at least one entry for the callers of front().
ToolCallItem toolCall()
{
    // These samples are filled by position, so the values must follow the order in which the
    // record declares its members. Swapping two members of the same type, such as the counts 3 and
    // 1, still compiles and quietly changes what the sample means.
    FileDiff diff{"src/a.ts", DiffStat::Change::Renamed, 3, 1, "--- a\n+++ b\n", true};
    return {"call-1", "Edit", ToolCategory::Edit, ToolState::Running, "src/a.ts", {diff}, "done", "Allow once", "Fix"};
}

// Collects host events for the HostEvent row, with repeats where a member may be absent or null.
// Nothing here compares the list with the kinds of event that exist, so a new kind is covered only
// after a sample is added by hand.
std::vector<HostEvent> hostEvents()
{
    // Larger payloads come from the fixture documents instead of being spelled out again. A change
    // to one of those documents therefore also changes the samples in this list.
    const auto timeline = readWire<std::vector<TimelineOp>>(wireDocument("timeline-ops-every-body.json"));
    // The two ProxyEvent samples differ in their JSON value, an object in one and null in the
    // other. TunnelClosed likewise appears with a reason and with std::nullopt, so both the
    // written and the omitted form are read back.
    return {
        {HostEvent::ProxyEvent{"origin", JSONValue::object({{"e", "sessionRemoved"}}), std::nullopt}},
        {HostEvent::ProxyEvent{"origin", nullptr, std::nullopt}},
        {HostEvent::HostChanged{readWire<HostInfo>(wireDocument("host-info-full.json"))}},
        {HostEvent::SessionChanged{readWire<SessionSummary>(wireDocument("session-summary-full.json"))}},
        {HostEvent::SessionRemoved{"s-1"}},
        {HostEvent::Timeline{"s-1", timeline}},
        {HostEvent::ScreenStopped{7, ""}},
        {HostEvent::TunnelClosed{3, "Closed by the peer."}},
        {HostEvent::TunnelClosed{3, std::nullopt}},
        {HostEvent::Usage{readWire<UsageReport>(wireDocument("usage-report-full.json"))}},
    };
}

// Samples of the request, message and device records.
PromptInput promptInput()
{
    // Other rows take images.front(), references.front() and files->front() from this sample. The
    // two lists must therefore stay non-empty, and files must stay both present and non-empty. The
    // second entry of images and of references lacks an optional member, which covers its absence
    // inside a list.
    return {"Fix the build", {{"image/png", "iVBORw0KGgo=", "shot.png"}, {"image/jpeg", "/9j/", std::nullopt}},
        {{"Review", "ambrel://prompt/review", "Check the diff."}, {"Notes", std::nullopt, "Use C++20."}},
        std::vector<PromptInput::FileMention>{{"/home/me/app/src", "src", true}, {"/home/me/app/a.ts", "a.ts", false}}};
}

// Has one sample for each kind of input event it names and feeds two rows: InputEvent takes them
// one at a time, while InputEvents codes the whole list as a single document and adds an empty
// list.
std::vector<InputEvent> inputEvents()
{
    // Coordinates mix fractions with the whole numbers 1 and 0, and the scroll has a negative
    // amount. The text holds a two-byte letter and an emoji made of two code points, so a coder
    // that splits or damages UTF-8 would not return it unchanged.
    return {{InputEvent::Move{0.25, 0.75}}, {InputEvent::Down{0.5, 0.5, InputEvent::Button::Right}},
        {InputEvent::Up{1, 0, InputEvent::Button::Left}}, {InputEvent::Click{0.5, 0.5, InputEvent::Button::Right, 3}},
        {InputEvent::Scroll{0.1, 0.9, -12.5, 10000}}, {InputEvent::Key{36, true, 1179648}},
        {InputEvent::Text{"héllo 👍🏽"}}, {InputEvent::Focus{}}};
}

// Covers a message holding a request, a response or an event, plus a default-constructed one. The
// response appears twice, once with a result and once with an error, because either member can be
// absent.
std::vector<AppMessage> appMessages()
{
    return {
        {RPCRequest{"7", RPCMethod::SessionSync, JSONValue::object({{"sessionId", "s-1"}, {"afterRev", 4}})}},
        {RPCResponse{"7", JSONValue::object({{"ok", true}}), std::nullopt}},
        {RPCResponse{"8", std::nullopt, RPCErrorInfo(RPCErrorInfo::Code::NotFound, "No such session.")}},
        {HostEvent{HostEvent::SessionRemoved{"s-1"}}},
        AppMessage{},
    };
}

// Samples of the session, timeline, host, screen, file and sync records.
const Foundation::Date laterDate = Foundation::Date::fromMillisecondsSince1970(1765843260456);

Attachment attachment()
{
    // The same values are written out in the Attachment row, while this function serves the
    // timeline bodies for user messages and files. A new member has to be filled in at both places
    // to be covered in both.
    return {"a-1", "shot.png", "image/png", 3072, "/9j/", "s-1/a-1.png"};
}

OptionChoice optionChoice()
{
    return {"o-1", "Postgres", "Production"};
}

SessionSetting sessionSetting()
{
    // The current value o-1 is the id of the first choice. The second choice has no description,
    // so a present and an absent optional sit side by side in one list.
    return {"model", "Model", "model", "o-1", {optionChoice(), {"o-2", "SQLite", std::nullopt}}};
}

SessionSummary sessionSummary()
{
    // The id o-2 stands before a list that holds only o-1. The row can pass only while coding
    // leaves such ids unchecked against the choices, so a cross-check added to the decoder would
    // need a different sample here.
    return {"s-1", "p-1", "Shop", "codex", "Codex", "Fix the build", SessionStatus::Waiting, "Done.", someDate,
        laterDate, 12, 1, "o-1", {optionChoice()}, "o-2", {optionChoice()}, AccessLevel::Full,
        ContextUsage{1200, 200000, laterDate}, std::vector{sessionSetting()}, "g-1"};
}

// The outer braces build the DecisionState around its Resolved alternative. This is the form with
// a false flag and a name; the DecisionState row adds the true flag without a name, as well as the
// pending and cancelled states.
DecisionState resolvedDecision()
{
    return {DecisionState::Resolved{"Deny", false, "Ann's phone"}};
}

ApprovalItem approvalItem()
{
    // Reuses the call-1 id and the diff of toolCall(), so the approval refers to that tool call.
    // The copy of front() is made before the temporary ToolCallItem is destroyed at the end of the
    // full expression.
    return {"ap-1", "call-1", ToolCategory::Execute, "Run the tests", "npm test", "Runs the suite.",
        {toolCall().diffs.front()}, {{"never", "Never", ApprovalOptionKind::RejectAlways}}, resolvedDecision()};
}

QuestionItem questionItem()
{
    // Shows a question whose decision was cancelled, whereas approvalItem() carries a resolved
    // one. Between them, the nested decision is coded both with members and without.
    return {"q-1", "Which databases?", {optionChoice()}, true, true, {DecisionState::Cancelled{}}};
}

TurnSummary turnSummary()
{
    // A failed outcome comes with a message, and the change list holds a plain DiffStat, which has
    // the counts but no patch text, unlike the FileDiff in toolCall().
    return {"turn-1", TurnSummary::Outcome::Failed, 1500, {{"src/a.ts", DiffStat::Change::Added, 3, 0}}, "Out of tokens"};
}

TimelineItem timelineItem()
{
    return {"i-1", 4, "turn-1", someDate, {TimelineBody::Agent{"Reply"}}};
}

// Nests the samples above inside each kind of body listed, so an error in a nested record can show
// up in this row as well as in its own. As with hostEvents(), a new kind needs a sample added by
// hand.
std::vector<TimelineBody> timelineBodies()
{
    // User and Files appear once filled and once bare, and Notice also appears
    // default-constructed, because their lists or texts may be empty or absent.
    return {
        {TimelineBody::User{"Hi", {attachment()}, {"src/a.ts"}}},
        {TimelineBody::User{"Hi", {}, {}}},
        {TimelineBody::Agent{"Reply"}},
        {TimelineBody::Thought{"Thinking"}},
        {TimelineBody::Tool{toolCall()}},
        {TimelineBody::Plan{{{"Read", PlanStep::State::Completed}}}},
        {TimelineBody::Approval{approvalItem()}},
        {TimelineBody::Question{questionItem()}},
        {TimelineBody::Files{"Here they are", {attachment()}}},
        {TimelineBody::Files{std::nullopt, {}}},
        {TimelineBody::TurnEnd{turnSummary()}},
        {TimelineBody::Notice{"warning", "Low disk"}},
        {TimelineBody::Notice{}},
    };
}

std::vector<TimelineOp> timelineOps()
{
    // The append names the same item i-1 and uses 5, one more than the 4 in timelineItem(), so the
    // pair reads like an insert followed by an update. The row itself checks only coding and
    // applies neither operation.
    return {{TimelineOp::Upsert{timelineItem()}}, {TimelineOp::AppendText{"i-1", 5, " more"}}};
}

ProjectInfo projectInfo()
{
    return {"p-1", "Shop", "/home/ann/shop", AccessLevel::Interact, "main", "codex"};
}

// Supplies the HostInfo row, and its first agent also serves the AgentInfo row, so agents must not
// become empty. Its optional lists and maps are all filled here; the default HostInfo in the row
// covers the rest.
HostInfo hostInfo()
{
    // The flags are mixed on purpose of contrast: with true, false, true, true, a coder that wrote
    // the second flag but read one of the others would return an unequal record. The lists and
    // maps with spelled-out types need them because those members aren't filled by plain braces
    // here.
    return {"Ann's Mac", "Mac14,2", "14.5", "2.3.0", {{"codex", "Codex", true, "1.2", "Sign in first."}},
        {projectInfo()}, {true, false, true, true}, std::vector<GroupInfo>{{"g-1", "Fixes", "p-1"}}, false, true,
        "rev-3", std::map<std::string, std::vector<SessionSetting>>{{"codex", {sessionSetting()}}},
        std::vector<std::string>{"claude"}, std::map<std::string, std::string>{{"gemini", "Not signed in."}}, true,
        false, true, true};
}

DisplayInfo displayInfo()
{
    return {7, "Built-in", 3024, 1964, "/9j/"};
}

WindowInfo windowInfo()
{
    // The frame has a negative coordinate and the fractions 1.5 and 800.25, which a double holds
    // exactly, so equality after decoding needs no tolerance. The Rect row takes its only sample
    // from this frame.
    return {42, "Terminal", "com.example.term", "zsh", {1.5, -2, 800.25, 600}, true, "/9j/"};
}

// Shared by the SyncFileState, ProjectSyncRequest and ProjectSyncResult rows; in the last it is
// the value stored under src/a.ts in the manifest.
const SyncFileState syncState{"e3b0c442", 12, true};

FileEntry fileEntry()
{
    // The last path is the project's root from projectInfo() joined with the relative path:
    // /home/ann/shop and src/a.ts give /home/ann/shop/src/a.ts. The FileEntry row adds a folder
    // whose remaining members are left at their defaults.
    return {"a.ts", "src/a.ts", false, 120, someDate, "M", "/home/ann/shop/src/a.ts"};
}

ProjectSyncRequest listRequest()
{
    // Members are set by name here, so the rest keep their defaults. This sparse request balances
    // the AppendWrite sample in its row, which gives a value to nearly every member.
    ProjectSyncRequest request;
    request.operation = ProjectSyncRequest::Operation::List;
    request.projectId = "p-1";
    return request;
}

// Empty lists and maps that are present, unlike absent ones.
ProjectSyncResult emptyListing()
{
    ProjectSyncResult result;
    // emplace() without arguments makes the optional hold an empty list. Assigning empty braces
    // would clear the optional instead, and the sample would no longer differ from a default
    // result in this member.
    result.entries.emplace();
    result.ignoredPaths.emplace();
    result.truncated = false;
    result.manifest.emplace();
    return result;
}

PlanUsage planUsage()
{
    // Its single limit is also the first sample of the UsageLimit row, so the list must not become
    // empty. The value 42.5 has an exact binary form and compares equal after decoding.
    return {"claude", "Claude", "Max", {{"five_hour", "Current session (5 hours)", 42.5, laterDate, "Resets soon"}},
        someDate, "Figures are an hour old."};
}

// Builds the table that drives the suite. Each call of row() takes a record type, a label, a
// fixture name and the samples; host-info, for instance, matches the start of host-info-full.json.
// RecordRow itself is not a template, so row() must pack the work that depends on the record type
// into a common form.
std::vector<RecordRow> recordRows()
{
    // The outer braces of the last argument hold the samples, and an inner pair of empty braces is
    // a default record. An optional list that should be present but empty therefore needs its type
    // spelled out, as in the PromptInput, PreviewInfo and PortsListResult rows. AccessLevel takes
    // its samples from allAccessLevels and follows that list by itself, while the values of
    // EnvelopeKind and MacRole are listed by hand.
    return {
        row<PortInfo>("PortInfo", "port-info", {{5173, "node", 4242, "Vite", true}, {22, "sshd", 1, std::nullopt, false}}),
        row<ScheduledTask>("ScheduledTask", "scheduled-task",
            {{"t-1", "p", "codex", "Test", "0 9 * * 1", true, someDate, someDate, "s-1"},
                {"", "p", "codex", "Test", "* * * * *", false, std::nullopt, std::nullopt, std::nullopt}}),
        row<Attachment>("Attachment", "", {{"a-1", "shot.png", "image/png", 3072, "/9j/", "s-1/a-1.png"}}),
        row<DiffStat>("DiffStat", "", {{"src/a.ts", DiffStat::Change::Deleted, 0, 12}}),
        row<FileDiff>("FileDiff", "", {toolCall().diffs.front()}),
        row<ToolCallItem>("ToolCallItem", "tool-call", {toolCall(), ToolCallItem{}}),
        row<PlanStep>("PlanStep", "", {{"Read", PlanStep::State::InProgress}}),
        row<RPCRequest>("RPCRequest", "",
            {{"7", RPCMethod::SessionSync, JSONValue::object({{"sessionId", "s-1"}, {"rev", 4}})},
                {"8", RPCMethod::HostInfo, nullptr}}),
        row<HostEvent>("HostEvent", "", hostEvents()),
        // The request, message and device records.
        row<AccessLevel>("AccessLevel", "", {allAccessLevels.begin(), allAccessLevels.end()}),
        row<EnvelopeKind>("EnvelopeKind", "",
            {EnvelopeKind::RPC, EnvelopeKind::Event, EnvelopeKind::Stream, EnvelopeKind::Alert}),
        row<MacRole>("MacRole", "", {MacRole::Client, MacRole::Proxy}),
        row<Empty>("Empty", "", {Empty{}}),
        row<AlertContent>("AlertContent", "alert-content",
            {{"app", "Wants to run", "s-1", "perm-1", "allow", "reject"},
                {"app", "Done", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}),
        row<AppMessage>("AppMessage", "", appMessages()),
        row<EnvelopeHeader>("EnvelopeHeader", "",
            {{"m-1", "dev-b", "dev-a", EnvelopeKind::Alert, 3600, true, false,
                 PushHint{PushHint::Category::Approval, "c-1", "t-1", "c2VhbGVk"}},
                {"m-2", "dev-b", std::nullopt, EnvelopeKind::RPC, std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt}}),
        row<ExecutionVMBinding>("ExecutionVMBinding", "",
            {{"0C1D2E3F-4A5B-4C6D-8E7F-8091A2B3C4D5", "dev-vm", "11111111-2222-4333-8444-555555555555",
                 "66666666-7777-4888-9999-AAAAAAAAAAAA", "/Users/me/Projects"},
                {}}),
        row<ExecutionWorkspaceBinding>(
            "ExecutionWorkspaceBinding", "", {{"0c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5", "/srv/work"}, {}}),
        row<GuestDesktopPacket>("GuestDesktopPacket", "",
            {{RPCRequest{"1", RPCMethod::HostInfo, JSONValue::object({})}, RPCResponse{"2", JSONValue(3), std::nullopt},
                 Foundation::Bytes::fromString("frame"), ScreenStreamRef{3, "d-1", "e-1"}, "Closed.", 3},
                {}}),
        row<InputEvent>("InputEvent", "", inputEvents()),
        row<std::vector<InputEvent>>("InputEvents", "input-events", {inputEvents(), {}}),
        row<InputLease>("InputLease", "", {{"epoch-1", 12.5, 1}, {}}),
        row<InputLeaseProof>("InputLeaseProof", "", {{"epoch-1", 7, 13.25}, {}}),
        row<LanHello>("LanHello", "", {{2, "dev-a", "bm9uY2U"}, {}}),
        row<PromptInput::Image>("PromptInputImage", "", {promptInput().images.front(), {}}),
        row<PromptInput::Reference>("PromptInputReference", "", {promptInput().references.front(), {}}),
        row<PromptInput::FileMention>("PromptInputFileMention", "", {promptInput().files->front(), {}}),
        row<PromptInput>("PromptInput", "", {promptInput(), {"", {}, {}, std::vector<PromptInput::FileMention>{}}, {}}),
        row<SessionRef>("SessionRef", "", {{"s-1"}, {}}),
        row<SessionsListParams>("SessionsListParams", "", {{"p"}, {}}),
        row<SessionsListResult>("SessionsListResult", "",
            {{{readWire<SessionSummary>(wireDocument("session-summary-full.json"))}}, {}}),
        row<SessionCreateParams>("SessionCreateParams", "",
            {{"p", "codex", promptInput(), "plan", "gpt", "g-1", "pending-1"},
                {"p", "codex", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}),
        row<SessionSyncParams>("SessionSyncParams", "", {{"s-1", 42}, {}}),
        row<SessionSyncResult>("SessionSyncResult", "",
            {{readWire<SessionSummary>(wireDocument("session-summary-full.json")),
                 {readWire<TimelineItem>(wireDocument("timeline-item-minimal.json"))}, {"n0", "n1"}},
                {}}),
        row<SessionPromptParams>("SessionPromptParams", "", {{"s-1", promptInput(), "op-1"}, {}}),
        row<SessionOptionParams>("SessionOptionParams", "", {{"s-1", "plan"}, {}}),
        row<SessionConfigParams>("SessionConfigParams", "", {{"s-1", "effort", "high"}, {}}),
        row<SessionRewindParams>("SessionRewindParams", "", {{"s-1", "n4", true, promptInput(), "op-2"}, {}}),
        row<SessionRewindResult>("SessionRewindResult", "", {{"Fix the build", "/tmp/backup"}, {}}),
        row<SessionGroupParams>("SessionGroupParams", "", {{"s-1", "g-1"}, {}}),
        row<GroupCreateParams>("GroupCreateParams", "", {{"Work", "s-1"}, {}}),
        row<DecisionRespondParams>(
            "DecisionRespondParams", "", {{"s-1", "perm-1", {"allow", "reject"}, "Only in src."}, {}}),
        row<TurnDiffParams>("TurnDiffParams", "", {{"s-1", "turn-1"}, {}}),
        row<TurnDiffResult>("TurnDiffResult", "", {{toolCall().diffs}, {}}),
        row<CommandInfo>("CommandInfo", "", {{"review", "Review the diff"}, {}}),
        row<SessionCommandsResult>(
            "SessionCommandsResult", "", {{{{"review", "Review the diff"}, {"init", std::nullopt}}}, {}}),
        row<CompanionsParams>("CompanionsParams", "", {{"Watch"}, {}}),
        row<FilesListParams>("FilesListParams", "", {{"p", "src"}, {}}),
        row<FilesListResult>(
            "FilesListResult", "", {{{readWire<FileEntry>(wireDocument("file-entry-full.json"))}}, {}}),
        row<FilesSearchParams>("FilesSearchParams", "", {{"p", "main", 25}, {}}),
        row<FilesReadParams>("FilesReadParams", "", {{"p", "src/a.ts", 4096}, {}}),
        row<PreviewStartParams>("PreviewStartParams", "", {{"p", "docs/index.html", true}, {}}),
        row<PreviewInfo>("PreviewInfo", "",
            {{5173, "/", "web", "npm run dev", {{5174, 5175}}, {{"api: 5174", "worker"}}, "Port 5172 is taken."},
                {0, "", "", std::nullopt, std::vector<std::int64_t>{}, std::vector<std::string>{}, std::nullopt},
                {}}),
        row<PreviewLogsResult>("PreviewLogsResult", "", {{"ready in 120 ms\n"}, {}}),
        row<StaticSiteInfo>("StaticSiteInfo", "", {{"p", "App", "docs/index.html"}, {}}),
        row<PortsListResult>("PortsListResult", "",
            {{{{5173, "node", 4242, "Vite", true}}, {{{"p", "App", "index.html"}}}},
                {{}, std::vector<StaticSiteInfo>{}}, {}}),
        row<TunnelOpenParams>("TunnelOpenParams", "", {{8080, 3}, {}}),
        row<TunnelRef>("TunnelRef", "", {{3}, {}}),
        row<CronListResult>(
            "CronListResult", "", {{{readWire<ScheduledTask>(wireDocument("scheduled-task-full.json"))}}, {}}),
        row<CronDeleteParams>("CronDeleteParams", "", {{"t-1"}, {}}),
        row<MemoryFile>("MemoryFile", "", {{"AGENTS.md", true, "# Agents"}, {}}),
        row<MemoryFilesListParams>("MemoryFilesListParams", "", {{"p"}, {}}),
        row<MemoryFilesListResult>("MemoryFilesListResult", "", {{{{"AGENTS.md", true, "# Agents"}}}, {}}),
        row<MemoryFileWriteParams>("MemoryFileWriteParams", "", {{"p", "CLAUDE.md", "# Claude"}, {}}),
        // Session, timeline, host, screen, file and sync records.
        row<OptionChoice>("OptionChoice", "", {optionChoice(), {"o-2", "SQLite", std::nullopt}}),
        row<SessionSetting>("SessionSetting", "", {sessionSetting(), SessionSetting{}}),
        row<ContextUsage>("ContextUsage", "", {{1200, 200000, laterDate}, ContextUsage{}}),
        row<SessionSummary>("SessionSummary", "session-summary", {sessionSummary(), SessionSummary{}}),
        row<DecisionState>("DecisionState", "",
            {resolvedDecision(), {DecisionState::Resolved{"Allow once", true, std::nullopt}},
                {DecisionState::Pending{}}, {DecisionState::Cancelled{}}}),
        row<ApprovalOption>("ApprovalOption", "", {{"alt", "Use the other file", ApprovalOptionKind::Choice}}),
        row<ApprovalItem>("ApprovalItem", "approval", {approvalItem(), ApprovalItem{}}),
        row<QuestionItem>("QuestionItem", "question", {questionItem(), QuestionItem{}}),
        row<TurnSummary>("TurnSummary", "", {turnSummary(), TurnSummary{}}),
        row<TimelineBody>("TimelineBody", "", timelineBodies()),
        row<TimelineItem>("TimelineItem", "timeline-item", {timelineItem(), TimelineItem{}}),
        row<TimelineOp>("TimelineOp", "", timelineOps()),
        row<std::vector<TimelineOp>>("TimelineOps", "timeline-ops", {timelineOps(), {}}),
        row<AgentInfo>("AgentInfo", "", {hostInfo().agents.front(), AgentInfo{}}),
        row<ProjectInfo>("ProjectInfo", "", {projectInfo(), ProjectInfo{}}),
        row<HostCapabilities>("HostCapabilities", "", {{true, true, true, true}, HostCapabilities{}}),
        row<GroupInfo>("GroupInfo", "", {{"g-1", "Fixes", "p-1"}, {"g-2", "Other", std::nullopt}}),
        row<HostInfo>("HostInfo", "host-info", {hostInfo(), HostInfo{}}),
        row<UsageLimit>("UsageLimit", "", {planUsage().limits.front(), UsageLimit{}}),
        row<PlanUsage>("PlanUsage", "", {planUsage(), PlanUsage{}}),
        row<UsageReport>("UsageReport", "usage-report", {{{planUsage()}}, UsageReport{}}),
        row<Rect>("Rect", "", {windowInfo().frame}),
        row<DisplayInfo>("DisplayInfo", "display-info", {displayInfo(), DisplayInfo{}}),
        row<WindowInfo>("WindowInfo", "window-info", {windowInfo(), WindowInfo{}}),
        row<ScreenTarget>("ScreenTarget", "", {ScreenTarget::window(9), ScreenTarget::display(3), ScreenTarget{}}),
        row<ScreenListParams>("ScreenListParams", "", {{320}}),
        row<ScreenListResult>("ScreenListResult", "", {{{displayInfo()}, {windowInfo()}, "d-1"}, ScreenListResult{}}),
        row<ScreenStartParams>("ScreenStartParams", "",
            {{ScreenTarget::window(9), 30, 1920, 0.75, 4000, "d-1"}, ScreenStartParams{}}),
        row<ScreenStartResult>("ScreenStartResult", "",
            {{5, 1920, 1080, "h264", InputLease{"e-1", 12.5, 1}, "ep-1"}, ScreenStartResult{}}),
        row<ScreenStreamRef>("ScreenStreamRef", "", {{5, "d-1", "ep-1"}, ScreenStreamRef{}}),
        row<ScreenFocusParams>("ScreenFocusParams", "", {{9, "d-1"}, ScreenFocusParams{}}),
        row<ScreenInputParams>("ScreenInputParams", "",
            {{5, {{InputEvent::Click{0.5, 0.25, InputEvent::Button::Right, 2}}, {InputEvent::Text{"hi"}}},
                 InputLeaseProof{"e-1", 3, 14.5}, "d-1"},
                ScreenInputParams{}}),
        row<ScreenSnapshotParams>("ScreenSnapshotParams", "",
            {{ScreenTarget::display(2), 800, "d-1"}, ScreenSnapshotParams{}}),
        row<ScreenSnapshotResult>("ScreenSnapshotResult", "", {{"/9j/", 1600, 1000}}),
        row<FileEntry>("FileEntry", "file-entry", {fileEntry(), {"src", "src", true, {}, {}, {}, {}}}),
        row<FileContent>("FileContent", "file-content",
            {{"a.png", "image/png", 3, std::nullopt, Bytes{1, 2, 255}, true}, {"a.ts", "text/plain", 5, "hello", std::nullopt, false},
                FileContent{}}),
        row<SyncFileState>("SyncFileState", "", {syncState, SyncFileState{}}),
        row<ProjectSyncRequest>("ProjectSyncRequest", "",
            {{ProjectSyncRequest::Operation::AppendWrite, "p-1", "Shop", "src/a.ts", syncState,
                 SyncFileState{"9f86d081", 4, false}, "t-1", 0, Bytes{0, 1, 2}, "rev-2", true, true, true, true, 9u},
                listRequest()}),
        row<ProjectSyncResult>("ProjectSyncResult", "",
            {{std::vector{fileEntry()}, std::vector<std::string>{"node_modules"}, true, "abc123", "p-1",
                 SyncManifest{{"src/a.ts", syncState}}, "t-1", Bytes{9}, 7u, "5d41402a"},
                emptyListing(),
                ProjectSyncResult{}}),
        row<PushHint>("PushHint", "", {{PushHint::Category::Question, "c-1", "th-1", "c2VhbGVk"}, PushHint{}}),
        row<ProxyNotification>("ProxyNotification", "",
            {{PushHint::Category::Approval, {"Codex", "Wants to run", "s-1", "ap-1", "allow", "reject"}, "c-1", "th-1"},
                ProxyNotification{}}),
        row<ProxyRequestParams>("ProxyRequestParams", "",
            {{"mac-ui", "Ann's Mac", {"7", RPCMethod::SessionSync, JSONValue::object({{"sessionId", "s-1"}})}, someDate},
                {"phone-1", "", {"8", RPCMethod::HostInfo, nullptr}, Foundation::Date{}}}),
        row<ProxyDetachParams>("ProxyDetachParams", "", {{"phone-1"}}),
        row<RPCErrorInfo>("RPCErrorInfo", "", {{RPCErrorInfo::Code::NotFound, "No such session."}, RPCErrorInfo{}}),
        row<RPCResponse>("RPCResponse", "",
            {{"7", JSONValue::object({{"ok", true}}), RPCErrorInfo{RPCErrorInfo::Code::Timeout, "Too slow."}},
                {"8", std::nullopt, std::nullopt}}),
    };
}

// Needs no members of its own, because TestWithParam hands each test its row through GetParam().
class RecordRoundTrip : public testing::TestWithParam<RecordRow> {};

} // namespace

// Runs once for each row as a separate test, so a failing record doesn't stop the others from
// being checked.
TEST_P(RecordRoundTrip, FixturesWriteBackAndSamplesReadBack)
{
    expectRoundTrips(GetParam());
}

// GoogleTest calls recordRows() while it registers tests, before a test body runs, so the fixture
// reads inside the samples happen then too. ValuesIn copies the rows, which lets the returned
// vector be a temporary. rowName supplies the test name suffixes, which GoogleTest requires to be
// unique and made only of ASCII letters, digits and underscores; the labels keep to that form, as
// PromptInputImage does for PromptInput::Image.
INSTANTIATE_TEST_SUITE_P(Records, RecordRoundTrip, testing::ValuesIn(recordRows()), rowName);

} // namespace RecordRoundTripTests
