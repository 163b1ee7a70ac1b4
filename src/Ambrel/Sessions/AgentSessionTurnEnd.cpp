// The end of a turn: its outcome, the release of what waits on it, the closing snapshot, the
// changed files, the turn record and item, the status, the alert and the next queued prompt.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Host/WorkspaceGuide.hpp"
#include "Ambrel/Sessions/AgentErrorMessage.hpp"
#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Store/TurnDiff.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/ErrorDescription.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace Ambrel::Sessions {

using AmbrelProtocol::SessionStatus;
using Outcome = AmbrelProtocol::TurnSummary::Outcome;

namespace {

constexpr const char* unansweredText = "The user did not answer (the turn was stopped).";

// Refused and Limit fall under the default and count as done; what sets them apart for the user is
// the summary and the alert text.
SessionStatus statusAfter(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Cancelled:
        return SessionStatus::Idle;
    case Outcome::Failed:
        return SessionStatus::Error;
    default:
        return SessionStatus::Done;
    }
}

} // namespace

// The last member of the result, closeFailed, makes endTurn close tools that are still open as
// failed. Only a normal end of the turn closes them as completed.
AgentSession::TurnEnd AgentSession::endOf(ACP::StopReason reason) const
{
    switch (reason) {
    case ACP::StopReason::EndTurn:
        return {Outcome::Completed, std::nullopt, false};
    case ACP::StopReason::MaxTokens:
    case ACP::StopReason::MaxTurnRequests:
        return {Outcome::Limit, std::nullopt, true};
    case ACP::StopReason::Refusal:
        return {Outcome::Refused, std::nullopt, true};
    case ACP::StopReason::Cancelled:
        // Leaves the switch for the cancelled result below, which also serves a value that matches
        // no case.
        break;
    }
    return {Outcome::Cancelled, std::nullopt, true};
}

// A stop's error, and the error of a cancelled turn task, end the turn as cancelled.
AgentSession::TurnEnd AgentSession::endOf(std::exception_ptr failure, bool taskCancelled) const
{
    // Asked before the error is looked at: stopping often makes the agent's call fail, and that
    // must not be shown to the user as a fault.
    if (interrupting_ || taskCancelled || Platform::isCancellation(failure))
        return {Outcome::Cancelled, std::nullopt, true};
    // An exception_ptr can't be inspected directly, so it is thrown again to reach its message.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return {Outcome::Failed, failureMessage(error), true};
    } catch (...) {
        return {Outcome::Failed, "Unknown error", true};
    }
}

std::string AgentSession::failureMessage(const std::exception& error) const
{
    std::string message = agentErrorMessage(error, Agents::loginInstruction(definition_));
    // Only a Codex error that contains "model_not_found" gets the longer explanation, with the
    // provider's own message kept at its end; other errors pass through unchanged.
    if (definition_.id != "codex" || message.find("model_not_found") == std::string::npos)
        return message;
    return "Codex rejected model " + record_.modelId.value_or("selected model")
        + " for the current account or sign-in method. Choose a model offered by this execution provider, then "
          "resend the message yourself. Model selection alone does not verify account access.\n\nProvider response: "
        + message;
}

// Closes the turn in a fixed order: waiting decisions and open tools first, then the snapshot and
// changed files, then the record, the item, the status and the alert, and last the release of the
// turn and the next prompt. The later steps use what the earlier ones computed.
asio::awaitable<void> AgentSession::endTurn(TurnEnd end, std::shared_ptr<Platform::WaitTimer> refresher)
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    // Read once, before the first wait. stopTurn clears the flag when its time limit passes, and
    // the rest of this function must still treat the turn as stopped.
    const bool stopping = interrupting_;
    releaseDecisions();
    finishOpenTools(end.closeFailed || stopping ? ToolCallEnd::Failed : ToolCallEnd::Completed);

    std::optional<std::string> endTree = co_await closingSnapshot(stopping);
    Store::TurnRecord turn = currentTurn_.value_or(Store::TurnRecord{});
    turn.endTree = std::move(endTree);
    turn.endedAt = services_.now();
    const std::vector<AmbrelProtocol::DiffStat> files = co_await changedFiles(turn);

    // From here on nothing waits, so no other operation of the session comes in between.
    refreshContextUsage();
    recordTurn(turn);
    currentTurn_.reset();
    const Outcome outcome = stopping ? Outcome::Cancelled : end.outcome;
    // Cut to whole milliseconds, not rounded: 12.3456 seconds gives 12345.
    const double elapsedMs = (services_.now().secondsSince1970 - turn.startedAt.secondsSince1970) * 1000.0;
    AmbrelProtocol::TurnSummary summary{turn.id, outcome, static_cast<std::int64_t>(std::trunc(elapsedMs)), files, end.error};
    upsertItem({"end-" + turn.id, 0, turn.id, services_.now(), {AmbrelProtocol::TimelineBody::TurnEnd{std::move(summary)}}});
    // While the conversation is being edited, the status is left to that operation.
    if (!mutatingConversation_)
        setStatus(statusAfter(outcome));
    AmbrelProtocol::AlertContent alert{project_.name, alertText(outcome, end.error, files.size()), id_, {}, {}, {}};
    yield({SessionOutput::Finished{id_, project_.id, std::move(alert)}});
    // The turn is reported done only once its reply is durable.
    co_await awaitHeldOutputsDurable();
    // This is what awaitTurnEnd polls for, so a stop counts as complete only from here on. It must
    // also come before startNextQueued, because a set turnTask_ means that a turn is running.
    turnTask_.reset();
    if (!shutDown_)
        releaseHeldOutputs();
    // A gateway turn that failed without being stopped takes the prompts behind it along. In other
    // cases the queue goes on with the next one.
    if (isGateway() && !stopping && end.outcome == Outcome::Failed)
        queued_.clear();
    startNextQueued();
    refresher->cancel();
}

// Answers whatever still waits for the user: approvals as cancelled, questions with an error text.
// Both stopTurn and endTurn call it; a second call finds nothing pending and does nothing.
void AgentSession::releaseDecisions()
{
    for (auto& [itemId, decision] : pending_) {
        if (auto* approval = std::get_if<PendingDecision::Approval>(&decision.value))
            approval->waiter->resume(ACP::RequestPermissionOutcome::cancelled());
        else
            std::get<PendingDecision::Question>(decision.value).waiter->resume({unansweredText, true, std::nullopt});
    }
    // The entries are taken out before their items are marked as cancelled, so pending_ is already
    // empty when resolveItemDecision runs. The clear is needed because a moved-from container need
    // not be empty.
    const auto released = std::move(pending_);
    pending_.clear();
    for (const auto& entry : released)
        resolveItemDecision(entry.first, AmbrelProtocol::DecisionState{AmbrelProtocol::DecisionState::Cancelled{}});
}

asio::awaitable<std::optional<std::string>> AgentSession::closingSnapshot(bool stopping)
{
    // A local project is snapshotted even when the turn was stopped, so the edits made up to then
    // are still recorded. A gateway turn gives no tree when it is stopped, has no execution or the
    // snapshot fails.
    if (!isGateway())
        co_return co_await snapshotProject(true);
    const std::shared_ptr<Execution::VMExecution> execution = execution_;
    if (stopping || !execution)
        co_return std::nullopt;
    try {
        co_return co_await execution->snapshotCode();
    } catch (const std::exception&) {
        // The turn's files then come from what the agent reported.
    }
    co_return std::nullopt;
}

asio::awaitable<std::vector<AmbrelProtocol::DiffStat>> AgentSession::changedFiles(const Store::TurnRecord& turn)
{
    std::vector<AmbrelProtocol::DiffStat> files;
    // Without a start tree there is nothing to compare, so the agent's own reports are used. With
    // one, the list comes from the two trees, and it is empty for a gateway turn, a missing end
    // tree or equal trees.
    if (!turn.startTree) {
        for (const auto& diff : reportedDiffs())
            files.push_back({diff.path, diff.change, diff.additions, diff.deletions});
        co_return files;
    }
    if (isGateway() || !turn.endTree || *turn.endTree == *turn.startTree)
        co_return files;
    // Copies are handed to the diff, so the record keeps its own tree ids.
    std::filesystem::path folder = project_.path;
    std::string from = *turn.startTree;
    std::string to = *turn.endTree;
    files = co_await Store::codeDiffStats(folder, std::move(from), std::move(to));
    // The guide is written when a session of the workspace is made, which may fall inside a turn.
    Host::eraseUneditedWorkspaceGuide(files, folder);
    co_return files;
}

// The diffs the agent reported in the current turn, by path.
std::vector<AmbrelProtocol::FileDiff> AgentSession::reportedDiffs() const
{
    std::vector<AmbrelProtocol::FileDiff> diffs;
    for (const auto& entry : acpDiffs_)
        diffs.push_back(entry.second);
    std::stable_sort(diffs.begin(), diffs.end(), [](const auto& left, const auto& right) { return left.path < right.path; });
    return diffs;
}

void AgentSession::recordTurn(Store::TurnRecord turn)
{
    auto& turns = record_.turns;
    // Makes room for one more by dropping the oldest. If the limit were 100 and 100 were held, the
    // first is erased, 99 stay and the new one makes 100; a longer list is cut to the same size.
    if (turns.size() >= Store::SessionRecord::maxTurns)
        turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(Store::SessionRecord::maxTurns - 1));
    turns.push_back(std::move(turn));
    // Counts the turns added since the last write, next to the record itself.
    ++unsaved_.turns;
}

std::string AgentSession::alertText(
    Outcome outcome, const std::optional<std::string>& error, std::size_t fileCount) const
{
    switch (outcome) {
    case Outcome::Cancelled:
        return "Stopped";
    case Outcome::Failed:
        return Foundation::UnicodeText::abbreviated(
            "Error: " + error.value_or(""), AmbrelProtocol::AlertContent::failureTextCharacters);
    case Outcome::Refused:
        return "The agent refused this request";
    case Outcome::Limit:
        return "Limit reached; the turn ended early";
    case Outcome::Completed:
        break;
    }
    // For a completed turn the number of files comes first; with none, the alert shows the last
    // message, or "Done" if there is none.
    if (fileCount > 0)
        return "Done, changed " + std::to_string(fileCount) + " files";
    return record_.lastMessage.value_or("Done");
}

void AgentSession::startNextQueued()
{
    if (queued_.empty())
        return;
    // Moved out before the erase destroys the entry. Only one prompt starts here; the rest wait
    // until that turn ends and calls this again.
    auto [prompt, senderLabel, autoApprove] = std::move(queued_.front());
    queued_.erase(queued_.begin());
    startTurn(std::move(prompt), autoApprove);
}

} // namespace Ambrel::Sessions
