// The agent's permission requests: refused, allowed automatically, or shown as approvals that
// wait for the user.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Sessions/ToolCallMapping.hpp"
#include "AmbrelProtocol/ExecutionVMTools.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <array>
#include <cassert>
#include <string_view>

namespace Ambrel::Sessions {

using AmbrelProtocol::ApprovalOptionKind;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::ToolCategory;
using PermissionOutcome = ACP::RequestPermissionOutcome;

namespace {

// How often, and how long apart, a gateway session looks for the tool item of a request that
// came before the agent's report of the call.
constexpr int toolItemChecks = 50;
// 50 checks, 20 ms apart, limit the wait to about one second; gatewayPermits then goes on with
// whatever it has found.
constexpr std::chrono::milliseconds toolItemCheckInterval(20);

// RejectAlways leaves the switch by break so that each path ends in a return. A value outside the
// four kinds ends there too, and so is read as a refusal rather than a permission.
ApprovalOptionKind approvalKind(ACP::PermissionOptionKind kind)
{
    switch (kind) {
    case ACP::PermissionOptionKind::AllowOnce:
        return ApprovalOptionKind::AllowOnce;
    case ACP::PermissionOptionKind::AllowAlways:
        return ApprovalOptionKind::AllowAlways;
    case ACP::PermissionOptionKind::RejectOnce:
        return ApprovalOptionKind::RejectOnce;
    case ACP::PermissionOptionKind::RejectAlways:
        break;
    }
    return ApprovalOptionKind::RejectAlways;
}

// The category whose texts a tool of category "other" borrows, by the start of its title.
ToolCategory categoryByTitle(const std::string& title)
{
    // Lowercased first, so "Edit main.cpp" and "edit main.cpp" both give Edit.
    const std::string lower = Foundation::UnicodeText::lowercased(title);
    const auto startsWithAny = [&lower](std::initializer_list<std::string_view> prefixes) {
        for (const auto prefix : prefixes)
            if (lower.starts_with(prefix))
                return true;
        return false;
    };
    if (startsWithAny({"edit", "write", "multiedit"}))
        return ToolCategory::Edit;
    // The backquote catches titles that begin with the command itself, such as "`ls -la`". Only
    // the start of the title counts, not whole words: "Running tests" gives Execute as well.
    if (startsWithAny({"bash", "run", "`"}))
        return ToolCategory::Execute;
    if (startsWithAny({"read"}))
        return ToolCategory::Read;
    if (startsWithAny({"fetch", "web"}))
        return ToolCategory::Fetch;
    // Think has no texts of its own in approvalText, so an unmatched title becomes the headline
    // itself.
    return ToolCategory::Think;
}

bool isOneOf(const std::string& text, std::initializer_list<std::string_view> values)
{
    for (const auto value : values)
        if (text == value)
            return true;
    return false;
}

// The result points into the caller's vector: it must not be used after that vector is changed,
// moved from or destroyed. Null means that no option has this kind.
const AmbrelProtocol::ApprovalOption* firstOfKind(
    const std::vector<AmbrelProtocol::ApprovalOption>& options, ApprovalOptionKind kind)
{
    for (const auto& option : options)
        if (option.kind == kind)
            return &option;
    return nullptr;
}

// Copies the id, so the result may outlive the options. A kind that was not offered gives an empty
// id instead of an error.
std::optional<std::string> idOf(const AmbrelProtocol::ApprovalOption* option)
{
    return option ? std::optional<std::string>(option->id) : std::nullopt;
}

} // namespace

// The borrowed category picks the texts only. The item keeps its own, and decidePermission passes
// that one on to the approval.
std::pair<std::string, std::string> AgentSession::approvalText(const AmbrelProtocol::ToolCallItem& item)
{
    const ToolCategory category = item.category == ToolCategory::Other ? categoryByTitle(item.title) : item.category;
    switch (category) {
    case ToolCategory::Read:
    case ToolCategory::Search:
        return {"Wants to read content", "Read-only. No files change."};
    case ToolCategory::Edit:
        // The second text points at changes, so it needs an item that carries diffs.
        return {"Wants to edit a file",
            item.diffs.empty() ? "Allowing writes this file." : "Allowing writes the changes below."};
    case ToolCategory::Delete:
        return {"Wants to delete files", "Deleted files can't be restored from Ambrel. Please confirm."};
    case ToolCategory::Move:
        return {"Wants to move files", "Allowing moves or renames the file."};
    case ToolCategory::Execute:
        return {"Wants to run a command", "Allowing runs this command in the project folder."};
    case ToolCategory::Fetch:
        return {"Wants to access the network", "Allowing requests this address."};
    case ToolCategory::Think:
    case ToolCategory::Other:
        break;
    }
    // The title comes with the tool call and may be long, so it is cut to the headline's limit.
    return {Foundation::UnicodeText::abbreviated(item.title, AmbrelProtocol::ApprovalItem::maxTitleCharacters),
        "Needs your confirmation to continue."};
}

// The tests run from the most to the least certain: known ids, then kind and name together, then
// the option's own name. Id "proceed_once" gives "Allow once" whatever its name; id "opt-1" of
// kind AllowOnce named "Allow" gives the same; an unknown id of kind AllowAlways named "Allow"
// keeps "Allow". Only the shown label changes: the id that goes back to the agent stays as it
// came.
std::string AgentSession::optionLabel(const ACP::PermissionOption& option)
{
    if (isOneOf(option.optionId, {"allow", "allow-once", "allow_once", "proceed_once"}))
        return "Allow once";
    if (isOneOf(option.optionId, {"allow_always", "allow-always", "proceed_always"}))
        return "Always allow";
    if (isOneOf(option.optionId, {"reject", "reject-once", "reject_once", "cancel"}))
        return "Deny";
    const std::string name = Foundation::UnicodeText::lowercased(option.name);
    if (option.kind == ACP::PermissionOptionKind::AllowOnce && name == "allow")
        return "Allow once";
    if (option.kind == ACP::PermissionOptionKind::RejectOnce && name == "reject")
        return "Deny";
    return option.name;
}

asio::awaitable<PermissionOutcome> AgentSession::agentRequestPermission(ACP::ACPAgent&, ACP::RequestPermissionRequest request)
{
    // Keeps the session alive while the request waits, which may last until the user answers.
    const auto self = shared_from_this();
    // Named: g++ 12 may destroy a temporary of a co_await expression twice.
    asio::awaitable<PermissionOutcome> work = decidePermission(std::move(request));
    co_return co_await Platform::onStrand(strand_, std::move(work));
}

// A request passes four stages in order: refusal by the session's state, the gateway's own checks,
// automatic approval, and the question to the user. The first stage that settles it ends the
// coroutine, so automatic approval can't get round a refusal.
asio::awaitable<PermissionOutcome> AgentSession::decidePermission(ACP::RequestPermissionRequest request)
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    if (refusesPermission(request.sessionId))
        co_return PermissionOutcome::cancelled();
    if (isGateway() && !co_await gatewayPermits(request))
        co_return PermissionOutcome::cancelled();

    // Call "c1" has the timeline id "tool-c1"; gatewayPermits builds the same id, and the two must
    // agree.
    const std::string toolItemId = "tool-" + request.toolCall.toolCallId;
    std::vector<AmbrelProtocol::ApprovalOption> options;
    for (const auto& option : request.options)
        options.push_back({option.optionId, optionLabel(option), approvalKind(option.kind)});
    if (autoApprove_ && !isRestricted()) {
        // AllowOnce comes first so that an automatic approval grants no more than this one call
        // where the agent offers that choice. With no allowing option at all, the request goes on
        // to the user.
        const auto* chosen = firstOfKind(options, ApprovalOptionKind::AllowOnce);
        if (!chosen)
            chosen = firstOfKind(options, ApprovalOptionKind::AllowAlways);
        if (chosen) {
            // The result is not needed: without a tool item in the timeline there is nothing to
            // mark, and the request is allowed all the same.
            approveAutomatically(toolItemId);
            co_return PermissionOutcome::selected(chosen->id);
        }
    }

    openAgentItem_.reset();
    openThoughtItem_.reset();
    // A copy, not a pointer into the timeline. It stays empty when the call has no tool item yet,
    // and mapToolCall then has only the request to work from.
    std::optional<AmbrelProtocol::ToolCallItem> existing;
    if (const TimelineItem* stored = findItem(toolItemId))
        if (const auto* tool = std::get_if<TimelineBody::Tool>(&stored->body.value))
            existing = tool->item;
    // The approval only shows the call: the timeline's tool item and the turn's diffs stay.
    std::map<std::string, AmbrelProtocol::FileDiff> unusedDiffs;
    const AmbrelProtocol::ToolCallItem tool = mapToolCall(existing, request.toolCall, project_.path, unusedDiffs);
    auto [headline, explanation] = approvalText(tool);
    // The approval takes the options with it, but the answer must still be matched to an option's
    // kind after the wait.
    const std::vector<AmbrelProtocol::ApprovalOption> offered = options;
    // A new id for each approval keeps two requests for the same call apart in pending_. Without a
    // subject the title is shown in its place.
    AmbrelProtocol::ApprovalItem approval{"approval-" + Foundation::newUUIDText(), tool.toolCallId, tool.category,
        std::move(headline), tool.subject ? tool.subject : std::optional<std::string>(tool.title),
        std::move(explanation), tool.diffs, std::move(options), {}};
    // Other work runs on the strand during this wait, so the code below uses only local copies and
    // looks the tool item up again by its id.
    const PermissionOutcome outcome = co_await awaitApproval(std::move(approval));
    // An outcome that names none of the offered options finds nothing here and counts as a
    // refusal, just as a rejecting option does.
    const auto chosen = std::find_if(offered.begin(), offered.end(),
        [&outcome](const auto& option) { return outcome.selectedOptionId == option.id; });
    if (chosen == offered.end() || !AmbrelProtocol::isAllowing(chosen->kind))
        failRefusedTool(toolItemId);
    co_return outcome;
}

// The answer holds only until the next co_await, so callers ask again after a wait. The test for a
// missing id must stay ahead of the comparison that reads it.
bool AgentSession::refusesPermission(const std::string& acpSessionId) const
{
    return interrupting_ || mutatingConversation_ || !record_.acpSessionId || *record_.acpSessionId != acpSessionId;
}

// Only the execution tools may ask, and only while the environment may still be used. The
// request may come before the agent's report of the call, so the tool item is awaited briefly.
asio::awaitable<bool> AgentSession::gatewayPermits(const ACP::RequestPermissionRequest& request)
{
    const std::string toolItemId = "tool-" + request.toolCall.toolCallId;
    // The timer waits on the session's strand without blocking it, so the agent's report can be
    // handled between two checks. An item that is already there costs no wait.
    const std::unique_ptr<Platform::WaitTimer> timer = services_.waitClock->makeTimer(strand_);
    for (int check = 0; check < toolItemChecks && !findItem(toolItemId); ++check)
        co_await timer->wait(toolItemCheckInterval);
    // A stop may have begun during the wait; asking again here also spares the access check.
    if (refusesPermission(request.sessionId))
        co_return false;
    // Stays empty if no item came or the item is not a tool; permitsACP then has to decide without
    // a title.
    std::optional<std::string> title;
    if (const TimelineItem* stored = findItem(toolItemId))
        if (const auto* tool = std::get_if<TimelineBody::Tool>(&stored->body.value))
            title = tool->item.title;
    // The local copy keeps the environment alive during verifyAccess, even if the member is
    // replaced meanwhile.
    const std::shared_ptr<Execution::VMExecution> execution = execution_;
    if (!AmbrelProtocol::ExecutionVMTools::permitsACP(title, definition_.id) || !execution)
        co_return false;
    // A check that fails counts as a refusal: the caller gets false, not the exception.
    try {
        co_await execution->verifyAccess();
    } catch (const std::exception&) {
        co_return false;
    }
    // A stop or an edit may have begun while the access was checked.
    co_return !refusesPermission(request.sessionId);
}

// A gateway session whose Client may not fully use the project always asks.
bool AgentSession::isRestricted() const
{
    // Must come first: the policy below reads clientGatewayId_, which a local session need not
    // have.
    if (!isGateway())
        return false;
    const Host::DevicePolicy policy = config_->get()->policy(*clientGatewayId_);
    // Each level other than Full restricts, so a level added later would also make the session
    // ask.
    return policy.access(project_.id) != AmbrelProtocol::AccessLevel::Full;
}

// A refused call did nothing, whatever the agent reports of it afterwards: the turn's end
// does not close it as completed.
void AgentSession::failRefusedTool(const std::string& toolItemId)
{
    // Looked up afresh, since the timeline may have changed while the user was deciding.
    const TimelineItem* stored = findItem(toolItemId);
    const auto* tool = stored ? std::get_if<TimelineBody::Tool>(&stored->body.value) : nullptr;
    using AmbrelProtocol::ToolState;
    // A call that has already reached another state keeps it; only one still pending or running
    // becomes Failed.
    if (!tool || (tool->item.state != ToolState::Pending && tool->item.state != ToolState::Running))
        return;
    // The stored item is read-only here: the change is made on a copy, and upsertItem puts it in
    // the old one's place.
    TimelineItem item = *stored;
    std::get<TimelineBody::Tool>(item.body.value).item.state = ToolState::Failed;
    upsertItem(std::move(item));
}

// Records how the call was allowed and leaves its state alone. False means that the timeline holds
// no tool item with this id.
bool AgentSession::approveAutomatically(const std::string& toolItemId)
{
    const TimelineItem* stored = findItem(toolItemId);
    if (!stored || !std::holds_alternative<TimelineBody::Tool>(stored->body.value))
        return false;
    TimelineItem item = *stored;
    std::get<TimelineBody::Tool>(item.body.value).item.decision = "Allowed automatically";
    upsertItem(std::move(item));
    return true;
}

// Shows the approval and suspends until its waiter is resumed. The item, the status, the pending
// entry and the outputs are all made without a suspension in between, so no answer handled on the
// strand can come before its entry exists.
asio::awaitable<PermissionOutcome> AgentSession::awaitApproval(AmbrelProtocol::ApprovalItem approval)
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    const std::string approvalId = approval.approvalId;
    // Built before the approval is moved into the timeline. The alert carries the ids of the two
    // "once" options only, so a lasting choice has to be made in the approval itself. Project
    // "Demo" gives a title such as "Demo · Wants to run a command".
    AmbrelProtocol::AlertContent alert{project_.name + " \u00B7 " + approval.title,
        Foundation::UnicodeText::abbreviated(
            approval.subject.value_or(""), AmbrelProtocol::AlertContent::decisionTextCharacters),
        id_, approvalId, idOf(firstOfKind(approval.options, ApprovalOptionKind::AllowOnce)),
        idOf(firstOfKind(approval.options, ApprovalOptionKind::RejectOnce))};
    // Shared between this coroutine and the pending entry: answerDecision removes the entry and
    // resumes the coroutine through it.
    auto waiter = std::make_shared<Platform::OneShot<PermissionOutcome>>(strand_);
    // Copied before the move below, because answerDecision checks the user's choice against the
    // pending entry, not the timeline.
    std::vector<AmbrelProtocol::ApprovalOption> options = approval.options;
    upsertItem({approvalId, 0, currentTurnId(), services_.now(), {TimelineBody::Approval{std::move(approval)}}});
    setStatus(AmbrelProtocol::SessionStatus::Waiting);
    pending_.emplace(approvalId, PendingDecision{PendingDecision::Approval{std::move(options), waiter}});
    yield({SessionOutput::Decision{id_, project_.id, std::move(alert), AmbrelProtocol::PushHint::Category::Approval}});
    yield({SessionOutput::Changed{id_}});
    co_return co_await waiter->wait();
}

} // namespace Ambrel::Sessions
