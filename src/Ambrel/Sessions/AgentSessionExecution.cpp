// The execution environment in which a gateway session's tools run.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "AmbrelProtocol/RemoteAgentSupport.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <cassert>

namespace Ambrel::Sessions {

using AmbrelProtocol::RPCErrorInfo;

void AgentSession::resolveExecution()
{
    assert(strand_.running_in_this_thread());
    const bool workspace = record_.executionWorkspace.has_value();
    const bool bound = workspace || record_.executionVM.has_value();
    if (!AmbrelProtocol::RemoteAgentSupport::supports(definition_.id, workspace) || !isGateway() || !bound
        || !services_.makeExecution)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
            "This session has no supported execution environment. Start a new session after configuring Proxy.");
    if (execution_)
        return;
    Execution::VMExecution::Setup setup;
    setup.vm = record_.executionVM;
    setup.workspace = record_.executionWorkspace;
    setup.gateway = *clientGatewayId_;
    setup.projectId = project_.id;
    setup.config = config_;
    setup.readOnly = false;
    setup.onExpire = [weak = weak_from_this()] { return expireFromExecution(weak); };
    execution_ = services_.makeExecution(std::move(setup));
}

asio::awaitable<void> AgentSession::ensureExecution()
{
    assert(strand_.running_in_this_thread());
    if (!isGateway())
        co_return;
    if (record_.executionExpired.value_or(false))
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "The project execution lease expired. Start a new session.");
    resolveExecution();
    // Held here: the session may be closed while the component connects.
    const std::shared_ptr<Execution::VMExecution> execution = execution_;
    if (!execution)
        co_return;
    // Named: g++ 12 may destroy a temporary of a co_await expression twice.
    const Foundation::JSONValue identity = co_await execution->start();
    static_cast<void>(identity);
    answeredExecution_ = execution;
}

asio::awaitable<void> AgentSession::ensureExecutionForPrompt()
{
    assert(strand_.running_in_this_thread());
    const bool answered = execution_ && answeredExecution_.lock() == execution_;
    if (answered && !record_.executionExpired.value_or(false))
        co_return;
    co_await ensureExecution();
}

void AgentSession::expireExecution()
{
    assert(strand_.running_in_this_thread());
    record_.executionExpired = true;
    queued_.clear();
    changed();
}

// The execution keeps this handler for its whole life; it must not keep the session alive.
asio::awaitable<void> AgentSession::expireFromExecution(std::weak_ptr<AgentSession> weak)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    std::function<void()> work = [session = self.get()] { session->expireExecution(); };
    co_await self->hop(std::move(work));
}

} // namespace Ambrel::Sessions
