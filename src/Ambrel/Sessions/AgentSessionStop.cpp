// Stopping a turn, and closing the session for good.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/WaitClock.hpp"

#include <cassert>
#include <exception>

namespace Ambrel::Sessions {

using AmbrelProtocol::RPCErrorInfo;

asio::awaitable<void> AgentSession::stopTurn()
{
    assert(strand_.running_in_this_thread());
    if (interrupting_)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "A stop is already in progress.");
    const auto self = shared_from_this();
    interrupting_ = true;
    std::exception_ptr failure;
    try {
        queued_.clear();
        releaseDecisions();
        if (const std::shared_ptr<ACP::ACPAgent> agent = agent_; agent && record_.acpSessionId) {
            std::string sessionId = *record_.acpSessionId;
            co_await agent->cancel(std::move(sessionId));
        }
        co_await stopExecutions();
        if (!co_await awaitTurnEnd())
            throw RPCErrorInfo(
                RPCErrorInfo::Code::Unavailable, "The previous task has not stopped yet. No replacement was sent.");
        // Again, now that the turn has ended, to confirm that the tool calls have settled.
        co_await stopExecutions();
    } catch (...) {
        failure = std::current_exception();
    }
    interrupting_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

asio::awaitable<void> AgentSession::stopExecutions()
{
    const std::shared_ptr<Execution::VMExecution> execution = execution_;
    if (execution)
        co_await execution->stopTurn();
    const std::shared_ptr<Execution::VMExecution> automation = localAutomation_;
    if (automation)
        co_await automation->stopTurn();
}

// Looks at the turn at each interval until it has ended or the limit has passed. The limit
// runs on its own timer of the steady clock, from the moment the executions were told to stop.
asio::awaitable<bool> AgentSession::awaitTurnEnd()
{
    auto ended = [this] { return !turnTask_; };
    co_return co_await Platform::pollUntil(
        *services_.waitClock, strand_, ended, services_.stopLookInterval, services_.stopLimit);
}

// Close

asio::awaitable<void> AgentSession::close()
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    try {
        co_await stopTurn();
    } catch (const std::exception& error) {
        // Neither another stop nor a turn that runs on keeps the session open.
        Support::appLogger().info("Session " + id_ + " closes without a completed stop: " + error.what());
    }
    record_.archived = true;
    changed();
    co_await shutdown();
}

asio::awaitable<void> AgentSession::shutdown()
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    shutDown_ = true;
    saveNow();
    if (turnTask_ && turnCancellation_)
        turnCancellation_->emit(asio::cancellation_type::terminal);
    if (const std::shared_ptr<Execution::VMExecution> execution = execution_)
        co_await execution->close();
    if (const std::shared_ptr<Execution::VMExecution> automation = localAutomation_) {
        co_await automation->close();
        localAutomation_.reset();
    }
    if (const std::shared_ptr<ACP::ACPAgent> agent = agent_) {
        co_await agent->close();
        if (agent_ == agent)
            agent_.reset();
    }
    discardBridgeTokenFile();
    saveNow();
}

} // namespace Ambrel::Sessions
