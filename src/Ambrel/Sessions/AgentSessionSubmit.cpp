// User messages: the receipts of devices' operation ids, the turn start and the queue.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Sessions/RequestFingerprint.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"

#include <cassert>

namespace Ambrel::Sessions {

using AmbrelProtocol::RPCErrorInfo;

void AgentSession::submitMessage(AmbrelProtocol::PromptInput prompt, std::optional<std::string> operationId,
    std::optional<std::string> senderLabel, bool autoApprove)
{
    // Without an operation id there is no receipt, so a message sent twice is taken twice. Such a
    // message may wait in the queue behind a running turn, while one with an id is refused as long
    // as a turn runs.
    assert(strand_.running_in_this_thread());
    if (!operationId) {
        if (mutatingConversation_ || interrupting_)
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "The conversation is being edited. No message was queued.");
        sendOrQueue(std::move(prompt), std::move(senderLabel), autoApprove);
        return;
    }
    const std::string fingerprint = promptFingerprint(prompt);
    // A known id is answered before the checks for a busy session, so a device that repeats an
    // accepted message gets a quiet success even while the turn it opened is running.
    if (record_.promptReceipts) {
        if (auto found = record_.promptReceipts->find(*operationId); found != record_.promptReceipts->end()) {
            if (found->second == fingerprint)
                return;
            throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Operation ID was reused for a different message.");
        }
    }
    // Counted after the lookup: at the limit, ids already held still get their answer and only new
    // ones are refused.
    const std::size_t held = record_.promptReceipts ? record_.promptReceipts->size() : 0;
    if (!Foundation::isUUIDText(*operationId) || held >= Store::SessionRecord::maxReceipts)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid operation ID or session request limit reached.");
    // With no turn running and no edit or stop under way, the sendOrQueue call below starts a turn
    // at once. OpenedTurnUndo depends on this, since it keeps no copy of the queue.
    if (mutatingConversation_ || interrupting_ || turnTask_)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Stop the current task before submitting another message.");

    const bool firstReceipt = !record_.promptReceipts;
    if (firstReceipt)
        record_.promptReceipts.emplace();
    (*record_.promptReceipts)[*operationId] = fingerprint;
    // The id is also marked as unsaved, so withdrawReceipt has to take it out of both places.
    unsaved_.promptReceipts.insert(*operationId);
    const auto withdrawReceipt = [&] {
        // A receipt whose message was never sent would make a retry succeed without sending it.
        if (firstReceipt)
            record_.promptReceipts.reset();
        else
            record_.promptReceipts->erase(*operationId);
        unsaved_.promptReceipts.erase(*operationId);
    };
    // The turn opens with its outputs held, so that one journal entry (or, before the journal
    // runs, one whole write) makes the receipt and the user's message durable together before
    // anything leaves.
    const OpenedTurnUndo undo{items_.size(), record_.title, record_.lastMessage, record_.status, record_.updatedAt,
        record_.rev, autoApprove_};
    // Must come before sendOrQueue, so that what the turn's opening yields is held back until the
    // write has succeeded.
    heldOutputs_.emplace();
    sendOrQueue(std::move(prompt), std::move(senderLabel), autoApprove);
    try {
        if (!journal_) {
            save();
        } else {
            // A journal that can't be written is not yet a failure: the whole save is tried in its
            // place, and only if that throws too is the turn undone.
            try {
                makeDurable();
            } catch (const std::exception& error) {
                Support::appLogger().error("Failed to write the journal of session " + id_ + ": " + error.what());
                save();
            }
        }
    } catch (...) {
        undoOpenedTurn(undo);
        withdrawReceipt();
        throw;
    }
    releaseHeldOutputs();
}

// Puts the session back to the state captured just before the turn opened. It works only while the
// outputs are still held, because a device that had seen the new items or revision could not be
// called back.
void AgentSession::undoOpenedTurn(const OpenedTurnUndo& undo)
{
    heldOutputs_.reset();
    turnTask_.reset();
    // Emptied in the same step as it is read, so the deferred turn can't start later; its stored
    // input goes with it.
    if (auto turn = std::exchange(deferredTurn_, std::nullopt); turn && record_.turnInputs)
        record_.turnInputs->erase(turn->first);
    // Removes from the end until the old count is reached: with 12 items before and 14 now, the
    // last two go, each also from the index and the unsaved set.
    while (items_.size() > undo.itemCount) {
        index_.erase(items_.back().id);
        unsaved_.items.erase(items_.back().id);
        items_.pop_back();
    }
    record_.title = undo.title;
    record_.lastMessage = undo.lastMessage;
    record_.status = undo.status;
    record_.updatedAt = undo.updatedAt;
    // Nothing carrying the later revisions has left the session.
    record_.rev = undo.rev;
    autoApprove_ = undo.autoApprove;
}

void AgentSession::sendOrQueue(
    AmbrelProtocol::PromptInput prompt, std::optional<std::string> senderLabel, bool autoApprove)
{
    assert(strand_.running_in_this_thread());
    // Drops the message without a word; submitMessage has already thrown in these states, so its
    // callers do get an error.
    if (mutatingConversation_ || interrupting_)
        return;
    if (!turnTask_) {
        startTurn(std::move(prompt), autoApprove);
        return;
    }
    // The order of the members matters: queuedPrompts reads the prompt as member 0, and
    // startNextQueued unpacks all three by position.
    queued_.emplace_back(std::move(prompt), std::move(senderLabel), autoApprove);
    addNotice("Queued. Sends when the current turn ends", "info");
}

std::vector<AmbrelProtocol::PromptInput> AgentSession::queuedPrompts() const
{
    std::vector<AmbrelProtocol::PromptInput> prompts;
    for (const auto& entry : queued_)
        prompts.push_back(std::get<0>(entry));
    return prompts;
}

} // namespace Ambrel::Sessions
