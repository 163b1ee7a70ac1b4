// The execution environment in which a gateway session's tools run.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/RemoteAgentSupport.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <cassert>
#include <exception>

namespace Ambrel::Sessions {

using AmbrelProtocol::RPCErrorInfo;

namespace {

// A refusal of the environment's rules stays a refusal however often it is asked again.
bool isWorthRetrying(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const RPCErrorInfo& error) {
        return error.code != RPCErrorInfo::Code::Forbidden && error.code != RPCErrorInfo::Code::Invalid;
    } catch (...) {
    }
    return true;
}

std::string describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
    }
    return "unknown error";
}

} // namespace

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
    setup.onExpire = [weak = weak_from_this(), lease = executionLease_] { return expireFromExecution(weak, lease); };
    execution_ = services_.makeExecution(std::move(setup));
}

asio::awaitable<void> AgentSession::ensureExecution()
{
    assert(strand_.running_in_this_thread());
    if (!isGateway())
        co_return;
    if (record_.executionExpired.value_or(false))
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "The project execution lease expired. Start a new session.");
    co_await connectExecution(true);
}

asio::awaitable<void> AgentSession::connectExecution(bool retry)
{
    resolveExecution();
    // Held here: the session may be closed while the component connects.
    const std::shared_ptr<Execution::VMExecution> execution = execution_;
    if (!execution)
        co_return;
    std::exception_ptr failure;
    try {
        // Named: g++ 12 may destroy a temporary of a co_await expression twice.
        const Foundation::JSONValue identity = co_await execution->start();
        static_cast<void>(identity);
        answeredExecution_ = execution;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // An execution that failed to start stays failed; the next attempt takes a new one.
    dropExecution(execution);
    if (!retry || !isWorthRetrying(failure) || shutDown_) {
        Support::appLogger().error("The execution of session " + id_ + " did not start: " + describe(failure));
        std::rethrow_exception(failure);
    }
    Support::appLogger().warning(
        "The execution of session " + id_ + " did not start (" + describe(failure) + "); trying once more");
    // The failed start may have expired the lease on its way out.
    record_.executionExpired.reset();
    co_await connectExecution(false);
}

asio::awaitable<void> AgentSession::ensureExecutionForPrompt()
{
    assert(strand_.running_in_this_thread());
    if (!isGateway())
        co_return;
    if (record_.executionExpired.value_or(false)) {
        // A user's new message is a new request, not a replay of the lost turn's commands.
        Support::appLogger().info("Session " + id_ + " takes a new execution lease for a new message");
        if (execution_)
            dropExecution(execution_);
        record_.executionExpired.reset();
        changed();
    }
    const bool answered = execution_ && answeredExecution_.lock() == execution_;
    if (answered)
        co_return;
    co_await connectExecution(true);
}

void AgentSession::dropExecution(const std::shared_ptr<Execution::VMExecution>& execution)
{
    if (execution_ != execution)
        return;
    execution_.reset();
    answeredExecution_.reset();
    // The dropped execution's later expiry no longer speaks for this session.
    ++executionLease_;
}

void AgentSession::expireExecution()
{
    assert(strand_.running_in_this_thread());
    record_.executionExpired = true;
    queued_.clear();
    changed();
}

// The execution keeps this handler for its whole life; it must not keep the session alive.
asio::awaitable<void> AgentSession::expireFromExecution(std::weak_ptr<AgentSession> weak, std::uint64_t lease)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    std::function<void()> work = [session = self.get(), lease] {
        if (session->executionLease_ == lease)
            session->expireExecution();
    };
    co_await self->hop(std::move(work));
}

} // namespace Ambrel::Sessions
