// User messages: the receipts of devices' operation ids, the turn start and the queue.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Sessions/RequestFingerprint.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"

#include <cassert>

namespace Ambrel::Sessions {

using AmbrelProtocol::RPCErrorInfo;

void AgentSession::submitMessage(AmbrelProtocol::PromptInput prompt, std::optional<std::string> operationId,
    std::optional<std::string> senderLabel, bool autoApprove)
{
    assert(strand_.running_in_this_thread());
    if (!operationId) {
        if (mutatingConversation_ || interrupting_)
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "The conversation is being edited. No message was queued.");
        sendOrQueue(std::move(prompt), std::move(senderLabel), autoApprove);
        return;
    }
    const std::string fingerprint = promptFingerprint(prompt);
    if (record_.promptReceipts) {
        if (auto found = record_.promptReceipts->find(*operationId); found != record_.promptReceipts->end()) {
            if (found->second == fingerprint)
                return;
            throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Operation ID was reused for a different message.");
        }
    }
    const std::size_t held = record_.promptReceipts ? record_.promptReceipts->size() : 0;
    if (!Foundation::isUUIDText(*operationId) || held >= Store::SessionRecord::maxReceipts)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid operation ID or session request limit reached.");
    if (mutatingConversation_ || interrupting_ || turnTask_)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Stop the current task before submitting another message.");

    const bool firstReceipt = !record_.promptReceipts;
    if (firstReceipt)
        record_.promptReceipts.emplace();
    (*record_.promptReceipts)[*operationId] = fingerprint;
    try {
        save();
    } catch (...) {
        // A receipt whose message was never sent would make a retry succeed without sending it.
        if (firstReceipt)
            record_.promptReceipts.reset();
        else
            record_.promptReceipts->erase(*operationId);
        throw;
    }
    sendOrQueue(std::move(prompt), std::move(senderLabel), autoApprove);
}

void AgentSession::sendOrQueue(
    AmbrelProtocol::PromptInput prompt, std::optional<std::string> senderLabel, bool autoApprove)
{
    assert(strand_.running_in_this_thread());
    if (mutatingConversation_ || interrupting_)
        return;
    if (!turnTask_) {
        startTurn(std::move(prompt), autoApprove);
        return;
    }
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
