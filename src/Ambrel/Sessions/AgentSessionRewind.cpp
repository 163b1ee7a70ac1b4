// Editing or rewinding to an earlier user message: the receipt, the stop, the code restore,
// the fork of the agent's conversation and the cut of the timeline.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Sessions/RequestFingerprint.hpp"
#include "Ambrel/Store/CodeRewind.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"

#include <cassert>
#include <exception>
#include <set>

// g++ 12 reports asio's coroutine frame allocation as mismatched for some frame layouts; the
// frame's operator new and delete are a matching pair of the library.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace Ambrel::Sessions {

using AmbrelProtocol::PromptInput;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SessionRewindResult;
using AmbrelProtocol::TimelineBody;

// What the checks settled before anything changes.
struct AgentSession::RewindPlan {
    std::string itemId;
    std::string operationId;
    std::string fingerprint;
    // The target message's text as it was.
    std::string text;
    // The message to send in its place.
    std::optional<PromptInput> prompt;
    // The snapshot to restore the files to.
    std::optional<std::string> tree;
};

asio::awaitable<SessionRewindResult> AgentSession::rewind(std::string itemId, bool restoreCode,
    std::optional<PromptInput> replacement, std::optional<std::string> operationId, bool autoApprove)
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    std::string operation = operationId ? std::move(*operationId) : Foundation::newUUIDText();
    std::string fingerprint = rewindFingerprint({id_, itemId, restoreCode, replacement, std::nullopt});
    if (auto stored = storedRewind(operation, fingerprint))
        co_return std::move(*stored);
    RewindPlan plan
        = planRewind(std::move(itemId), restoreCode, replacement, std::move(operation), std::move(fingerprint));

    mutatingConversation_ = true;
    std::optional<SessionRewindResult> result;
    std::exception_ptr failure;
    try {
        result = co_await runRewind(std::move(plan), autoApprove);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        replaying_ = false;
        endConversationMutation();
        std::rethrow_exception(failure);
    }
    co_return std::move(*result);
}

// The stored result of a completed repeat; absent for a new operation id.
std::optional<SessionRewindResult> AgentSession::storedRewind(
    const std::string& operationId, const std::string& fingerprint) const
{
    if (!record_.mutations)
        return std::nullopt;
    const auto found = record_.mutations->find(operationId);
    if (found == record_.mutations->end())
        return std::nullopt;
    const Store::SessionMutationRecord& stored = found->second;
    if (stored.fingerprint != fingerprint)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Operation ID was reused for a different edit.");
    if (stored.completed && stored.text)
        return SessionRewindResult{*stored.text, stored.backup};
    throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
        "This edit is pending or its outcome is uncertain. Refresh the conversation; it will not be replayed.");
}

AgentSession::RewindPlan AgentSession::planRewind(std::string itemId, bool restoreCode,
    const std::optional<PromptInput>& replacement, std::string operationId, std::string fingerprint) const
{
    const std::size_t held = record_.mutations ? record_.mutations->size() : 0;
    if (!Foundation::isUUIDText(operationId) || held >= Store::SessionRecord::maxReceipts)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid operation ID or session edit limit reached.");
    if (mutatingConversation_ || interrupting_)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Another conversation change is in progress.");
    if (replacement && replacement->isEmpty())
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Message can't be empty.");
    const auto found = index_.find(itemId);
    const auto* user
        = found == index_.end() ? nullptr : std::get_if<TimelineBody::User>(&items_[found->second].body.value);
    if (!user)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Message not found");
    const std::optional<std::string>& turnId = items_[found->second].turnId;

    RewindPlan plan{std::move(itemId), std::move(operationId), std::move(fingerprint), user->text, {}, {}};
    if (replacement) {
        std::optional<PromptInput> kept;
        if (turnId && record_.turnInputs)
            if (const auto input = record_.turnInputs->find(*turnId); input != record_.turnInputs->end())
                kept = input->second;
        const bool listsAttachments = !user->attachments.empty() || !user->references.empty();
        plan.prompt = AmbrelProtocol::rewindReplacementMessage(*replacement, kept, listsAttachments);
    }
    if (restoreCode) {
        plan.tree = turnId ? rewindTree(*turnId) : std::nullopt;
        if (!plan.tree)
            throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
                "No code snapshot for this older message. No files or conversation were rewound. New tasks capture "
                "code automatically.");
    }
    return plan;
}

// The start snapshot of the turn: its record's, else the running turn's.
std::optional<std::string> AgentSession::rewindTree(const std::string& turnId) const
{
    for (const auto& turn : record_.turns)
        if (turn.id == turnId) {
            if (turn.startTree)
                return turn.startTree;
            break;
        }
    if (currentTurn_ && currentTurn_->id == turnId)
        return currentTurn_->startTree;
    return std::nullopt;
}

asio::awaitable<SessionRewindResult> AgentSession::runRewind(RewindPlan plan, bool autoApprove)
{
    if (!record_.mutations)
        record_.mutations.emplace();
    (*record_.mutations)[plan.operationId] = {plan.fingerprint, std::nullopt, std::nullopt, false};
    save();
    co_await stopTurn();
    co_await ensureExecution();
    queued_.clear();

    // Where the agent's conversation is cut, and whether the agent can, are settled before any
    // file is touched, so that a refusal leaves the files as they were.
    const std::optional<std::string> forkPoint = forkPointBefore(index_.at(plan.itemId));
    std::shared_ptr<ACP::ACPAgent> agent;
    if (forkPoint)
        agent = co_await forkingAgent();

    std::optional<std::string> backup;
    if (plan.tree) {
        std::string tree = *plan.tree;
        backup = co_await restoreFiles(std::move(tree));
    }
    receipt(plan.operationId).backup = backup;
    save();

    if (forkPoint) {
        std::string point = *forkPoint;
        co_await forkConversation(std::move(agent), std::move(point));
    } else {
        co_await dropConversation();
    }
    cutConversation(index_.at(plan.itemId));
    touch();
    receipt(plan.operationId) = {plan.fingerprint, plan.text, backup, true};
    save();
    if (plan.prompt) {
        startTurn(std::move(*plan.prompt), autoApprove);
        save();
    }
    endConversationMutation();
    co_return SessionRewindResult{plan.text, backup};
}

// The agent's own identifier of the last agent message before the position; absent when no
// agent message precedes it. Throws when that message was recorded without one.
std::optional<std::string> AgentSession::forkPointBefore(std::size_t position) const
{
    for (std::size_t index = position; index-- > 0;) {
        if (!std::holds_alternative<TimelineBody::Agent>(items_[index].body.value))
            continue;
        if (record_.agentMessageIds)
            if (const auto found = record_.agentMessageIds->find(items_[index].id); found != record_.agentMessageIds->end())
                return found->second;
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
            "This part of the conversation is from an older version and can't be rewound to");
    }
    return std::nullopt;
}

asio::awaitable<std::shared_ptr<ACP::ACPAgent>> AgentSession::forkingAgent()
{
    std::shared_ptr<ACP::ACPAgent> agent = co_await startAgent();
    if (!record_.acpSessionId)
        throw RPCErrorInfo(RPCErrorInfo::Code::InternalError, "Agent session missing");
    if (!agent->supportsFork())
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, definition_.name + " doesn't support rewinding");
    co_return agent;
}

asio::awaitable<std::optional<std::string>> AgentSession::restoreFiles(std::string tree)
{
    if (!isGateway()) {
        std::filesystem::path folder = project_.path;
        co_return co_await Store::rewindCode(std::move(folder), std::move(tree));
    }
    const std::shared_ptr<Execution::VMExecution> execution = execution_;
    if (!execution)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Remote execution is not connected.");
    co_return co_await execution->restoreCode(std::move(tree));
}

// Forks the agent's conversation after the fork point and loads the fork, whose replayed
// history stays out of the timeline.
asio::awaitable<void> AgentSession::forkConversation(std::shared_ptr<ACP::ACPAgent> agent, std::string forkPoint)
{
    if (!record_.acpSessionId)
        throw RPCErrorInfo(RPCErrorInfo::Code::InternalError, "Agent session missing");
    // Every argument is named: g++ 12 may destroy a temporary of a co_await expression twice.
    std::string source = *record_.acpSessionId;
    std::string forkCwd = workingDirectory();
    std::vector<ACP::McpServerStdio> forkServers = mcpServers();
    std::optional<std::string> upTo = std::move(forkPoint);
    const std::string forked
        = co_await agent->forkSession(std::move(source), std::move(forkCwd), std::move(upTo), std::move(forkServers));

    std::string loaded = forked;
    std::string cwd = workingDirectory();
    std::vector<ACP::McpServerStdio> servers = mcpServers();
    std::vector<std::string> directories = agentDirectories();
    std::optional<Foundation::JSONValue> meta = sessionMeta();
    replaying_ = true;
    ACP::LoadSessionResponse reply = co_await agent->loadSession(
        std::move(loaded), std::move(cwd), std::move(servers), std::move(directories), std::move(meta));
    record_.acpSessionId = forked;
    applyModesAndModels(reply.modes, reply.models);
    if (reply.configOptions)
        applyConfigOptions(std::move(*reply.configOptions));
    replaying_ = false;
}

// The target opened the agent's conversation: the next turn starts a new one.
asio::awaitable<void> AgentSession::dropConversation()
{
    record_.acpSessionId.reset();
    const std::shared_ptr<ACP::ACPAgent> agent = agent_;
    if (!agent)
        co_return;
    // Let go first, so that the process's exit is not taken for a failure of this session.
    agent_.reset();
    co_await agent->close();
}

void AgentSession::cutConversation(std::size_t position)
{
    std::set<std::string> turns;
    for (std::size_t index = position; index < items_.size(); ++index) {
        if (items_[index].turnId)
            turns.insert(*items_[index].turnId);
        if (record_.agentMessageIds)
            record_.agentMessageIds->erase(items_[index].id);
    }
    if (record_.turnInputs)
        std::erase_if(*record_.turnInputs, [&turns](const auto& entry) { return turns.contains(entry.first); });
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position), items_.end());
    rebuildIndex();
    std::erase_if(record_.turns, [&turns](const Store::TurnRecord& turn) { return turns.contains(turn.id); });
    pending_.clear();
    openAgentItem_.reset();
    openThoughtItem_.reset();
    openAgentPreview_.reset();
    ++record_.rev;
    record_.status = AmbrelProtocol::SessionStatus::Idle;
    record_.lastMessage.reset();
    for (auto item = items_.rbegin(); item != items_.rend(); ++item)
        if (const auto* reply = std::get_if<TimelineBody::Agent>(&item->body.value)) {
            record_.lastMessage = AmbrelProtocol::lastMessagePreview(reply->text);
            break;
        }
}

Store::SessionMutationRecord& AgentSession::receipt(const std::string& operationId)
{
    return (*record_.mutations)[operationId];
}

} // namespace Ambrel::Sessions
