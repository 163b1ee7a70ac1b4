// Creation, the access check, the bounded request, the heartbeat and closing.
#include "Ambrel/Execution/GuestWorkerExecution.hpp"

#include "ACP/ACPConnection.hpp"
#include "ACP/JSONRPCError.hpp"
#include "ACP/TransportError.hpp"
#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Host/WorkspaceGuide.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/ResourceFolder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace Ambrel::Execution {

using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;
using Foundation::JSONValue;

namespace {

// The answer of authorizeOnStrand once closeOnStrand has set expired_.
RPCErrorInfo executionLeaseExpired()
{
    return {Code::Unavailable,
        "The execution lease expired. Start a new session. Commands will not be replayed or redirected."};
}

RPCErrorInfo executionDisconnected()
{
    return {Code::Unavailable,
        "Project execution disconnected or timed out. Execution will not switch to another environment."};
}

// The local project's folder with its symbolic links resolved, in standard form.
std::string resolvedProjectFolder(const std::string& path)
{
    // weakly_canonical also takes a path whose last parts do not exist. If resolving fails, the
    // path is standardized with its links unresolved instead of throwing.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return Host::standardizedPath(error ? std::filesystem::path(path) : resolved);
}

// Checks one kind of binding: the gateway's policy must not name the other kind, and the
// binding must still be the gateway's own and no other Client's.
template <typename Binding, typename OtherBinding>
void authorizeBindingOfKind(const Binding& binding, std::optional<Binding> Host::DevicePolicy::*member,
    std::optional<OtherBinding> Host::DevicePolicy::*otherKind, const Host::HostConfig& config,
    const std::string& gateway)
{
    // A gateway whose policy now names the other kind is refused here, before its old binding is
    // compared.
    if (config.policy(gateway).*otherKind)
        throw RPCErrorInfo(Code::Unavailable, "Execution environment changed.");
    // current stays empty when the gateway has no policy or none of this kind; binding.authorize
    // gets that empty value to judge.
    std::optional<Binding> current;
    std::vector<Binding> others;
    for (const auto& [device, policy] : config.policies) {
        if (device == gateway)
            current = policy.*member;
        else if (policy.*member)
            others.push_back(*(policy.*member));
    }
    binding.authorize(current, others);
}

// The outcome of one request, shared between the caller's wait and the call itself.
struct PendingReply {
    std::unique_ptr<Platform::WaitTimer> timer;
    std::optional<JSONValue> value;
    std::exception_ptr failure;
    // Set before the timer is cancelled, so a waiter that wakes early and finds it false knows
    // that no answer came.
    bool done = false;
};

// Takes the connection and the shared reply, not the execution: a call that outlasts its time-out
// keeps just these two alive.
asio::awaitable<void> awaitComponentReply(std::shared_ptr<ACP::ACPConnection> connection, std::string method,
    JSONValue params, std::shared_ptr<PendingReply> pending)
{
    try {
        auto call = connection->request(std::move(method), std::move(params));
        pending->value = co_await std::move(call);
    } catch (...) {
        // Kept for the waiter, which must tell a JSON-RPC error from a lost component in its own
        // coroutine.
        pending->failure = std::current_exception();
    }
    pending->done = true;
    pending->timer->cancel();
}

// Holds the connection until its close has run.
asio::awaitable<void> closeDroppedConnection(std::shared_ptr<ACP::ACPConnection> connection)
{
    co_await connection->close();
}

// Rethrows a JSON-RPC error answer; anything else counts as a lost component.
void rethrowComponentError(std::exception_ptr failure)
{
    // Returning normally tells requestOnStrand to go on and close the execution. A component that
    // answers with an error thus keeps its lease, while a broken transport ends it.
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const ACP::JSONRPCError&) {
        throw;
    } catch (...) {
    }
}

} // namespace

// Shared by the execution and its loop, so the loop can still read it after the execution is gone.
struct GuestWorkerExecution::Heartbeat {
    std::unique_ptr<Platform::WaitTimer> timer;
    bool cancelled = false;

    void cancel()
    {
        // The flag stops a loop that is busy with a cycle; cancelling the timer wakes one that is
        // waiting.
        cancelled = true;
        timer->cancel();
    }
};

// Leaves startQueue unset; factory() makes one when it is missing.
GuestWorkerExecution::Services GuestWorkerExecution::Services::standard(
    asio::any_io_executor background, std::shared_ptr<AmbrelClient::ProjectSyncStore> syncStore)
{
    Services services;
    services.background = std::move(background);
    services.loginEnvironment = [](std::chrono::duration<double> limit) {
        return ACP::ShellEnvironment::shared().login(limit);
    };
    services.syncStore = std::move(syncStore);
    services.tart = TartDesktopRuntime::Setup::current();
    // Asked anew at each check, not stored, so running executions follow the current mode.
    services.localExecutionAllowed = [] { return Host::ExecutionMode::current().localExecutionAllowed(); };
    services.resourceFolder = Platform::ownResourceFolder();
    services.home = Platform::AppDirectories::home();
    services.workspaceSeed = Host::workspaceGuidePayload;
    return services;
}

// Instances must be owned by a shared_ptr, because authorize, request and close call
// shared_from_this(). The environment check comes first, as the constructor reads workspace_
// unchecked when the other two are empty.
std::shared_ptr<GuestWorkerExecution> GuestWorkerExecution::make(
    asio::any_io_executor executor, Setup setup, std::shared_ptr<const Services> services)
{
    requireOneEnvironment(setup);
    return std::shared_ptr<GuestWorkerExecution>(
        new GuestWorkerExecution(std::move(executor), std::move(setup), std::move(services)));
}

VMExecutionFactory GuestWorkerExecution::factory(asio::any_io_executor executor, Services services)
{
    // One queue serves every execution this factory makes, so the limit holds across sessions. The
    // executor is copied here because the lambda below still needs it.
    if (!services.startQueue)
        services.startQueue = std::make_shared<ExecutionStartQueue>(executor, ExecutionStartQueue::processorCount());
    auto shared = std::make_shared<const Services>(std::move(services));
    return [executor = std::move(executor), shared](Setup setup) -> std::shared_ptr<VMExecution> {
        return make(executor, std::move(setup), shared);
    };
}

GuestWorkerExecution::GuestWorkerExecution(
    asio::any_io_executor executor, Setup setup, std::shared_ptr<const Services> services)
    : strand_(asio::make_strand(std::move(executor)))
    , services_(std::move(services))
    , binding_(std::move(setup.vm))
    , workspace_(std::move(setup.workspace))
    , localProject_(std::move(setup.localProject))
    , localRevision_(Foundation::newUpperCaseUUIDText())
    , gateway_(std::move(setup.gateway))
    , projectID_(std::move(setup.projectId))
    , config_(std::move(setup.config))
    , readOnly_(setup.readOnly)
    , onExpire_(std::move(setup.onExpire))
    , lease_(Foundation::newUpperCaseUUIDText())
{
    // The order matches the access check: a local project first, then the VM binding, then the
    // workspace.
    if (localProject_)
        root_ = resolvedProjectFolder(localProject_->path);
    else if (binding_)
        root_ = binding_->projectRoot(projectID_);
    else
        root_ = workspace_->projectRoot(projectID_);
}

// What is handed to the strand owns shared pointers and never this, which is gone by the time it
// runs. After closeOnStrand both members are null and nothing is handed over.
GuestWorkerExecution::~GuestWorkerExecution()
{
    // The heartbeat's timer and the connection belong to the strand; this may run elsewhere.
    if (heartbeat_)
        asio::post(strand_, [heartbeat = heartbeat_] { heartbeat->cancel(); });
    if (connection_)
        asio::co_spawn(strand_, closeDroppedConnection(connection_),
            Platform::logFailure(Platform::Logger("GuestWorkerExecution"), "Closing a dropped component connection"));
}

asio::awaitable<void> GuestWorkerExecution::authorize(bool write)
{
    // self is a parameter, not a capture: a coroutine copies its parameters into its own frame, so
    // it keeps the execution alive and does not depend on the lambda object. request and close use
    // the same pattern.
    auto check = [](std::shared_ptr<GuestWorkerExecution> self, bool write) -> asio::awaitable<void> {
        self->authorizeOnStrand(write);
        co_return;
    };
    co_await Platform::onStrand(strand_, check(shared_from_this(), write));
}

asio::awaitable<void> GuestWorkerExecution::verifyAccess()
{
    // Asks for write access even on a read-only execution, so the level must be at least Interact;
    // for a local project the flag changes nothing.
    co_await authorize(true);
}

void GuestWorkerExecution::authorizeOnStrand(bool write) const
{
    // Read once, so that the binding and the level are judged on the same settings.
    const auto config = config_->get();
    if (localProject_) {
        authorizeLocalProject(*config);
    } else {
        authorizeBinding(*config);
        authorizeLevel(*config, write);
    }
    // Checked last, so a revoked access is reported as such even when the lease has expired too.
    if (expired_)
        throw executionLeaseExpired();
}

void GuestWorkerExecution::authorizeLocalProject(const Host::HostConfig& config) const
{
    // Both id and path must still match, so a project moved to another folder no longer qualifies,
    // nor does one with a clientGatewayId.
    const std::vector<Host::Project> projects = config.allProjects();
    const bool configured = std::any_of(projects.begin(), projects.end(), [this](const Host::Project& project) {
        return project.id == localProject_->id && project.path == localProject_->path && !project.clientGatewayId;
    });
    if (!configured || !services_->localExecutionAllowed())
        throw RPCErrorInfo(Code::Forbidden,
            "Local iOS tools require the current local project. They cannot replace a disconnected Proxy.");
}

void GuestWorkerExecution::authorizeBinding(const Host::HostConfig& config) const
{
    if (binding_)
        authorizeBindingOfKind(*binding_, &Host::DevicePolicy::executionVM, &Host::DevicePolicy::executionWorkspace,
            config, gateway_);
    else
        authorizeBindingOfKind(*workspace_, &Host::DevicePolicy::executionWorkspace, &Host::DevicePolicy::executionVM,
            config, gateway_);
}

void GuestWorkerExecution::authorizeLevel(const Host::HostConfig& config, bool write) const
{
    using AmbrelProtocol::AccessLevel;
    const AccessLevel level = config.policy(gateway_).access(projectID_);
    // Relies on the order of AccessLevel: a level below Interact other than Hidden passes for
    // reading and fails for writing.
    const bool allowed = write ? level >= AccessLevel::Interact : level != AccessLevel::Hidden;
    if (!allowed)
        throw RPCErrorInfo(Code::Forbidden, "Project execution access was revoked.");
}

asio::awaitable<JSONValue> GuestWorkerExecution::request(
    std::string method, JSONValue params, std::chrono::nanoseconds timeout)
{
    auto send = [](std::shared_ptr<GuestWorkerExecution> self, std::string method, JSONValue params,
                    std::chrono::nanoseconds timeout) -> asio::awaitable<JSONValue> {
        co_return co_await self->requestOnStrand(std::move(method), std::move(params), timeout);
    };
    // The time-out starts when requestOnStrand begins its wait, so time spent queued for the
    // strand is not counted.
    co_return co_await Platform::onStrand(
        strand_, send(shared_from_this(), std::move(method), std::move(params), timeout));
}

// Must run on strand_, which guards the members without a lock. The call races a timer that
// awaitComponentReply cancels once the outcome is stored, so an early wake with done set means an
// answer. A time-out, a cancelled caller or a lost component closes the whole execution, including
// the connection that other requests are using; a JSON-RPC error is passed on and closes nothing.
asio::awaitable<JSONValue> GuestWorkerExecution::requestOnStrand(
    std::string method, JSONValue params, std::chrono::nanoseconds timeout)
{
    if (!connection_)
        throw RPCErrorInfo(Code::Unavailable, "Project execution is not connected.");
    auto pending = std::make_shared<PendingReply>();
    pending->timer = services_->clock->makeTimer(strand_);
    // The call runs apart from this wait: when the time-out comes first the caller stops
    // waiting at once, and an answer that still arrives is dropped.
    // A failure beyond the call's own ends the wait as a lost component, which ends the lease.
    asio::co_spawn(strand_, awaitComponentReply(connection_, std::move(method), std::move(params), pending),
        [pending, logged = Platform::logFailure(Platform::Logger("GuestWorkerExecution"), "Awaiting the component")](
            std::exception_ptr failure) {
            if (!failure)
                return;
            logged(failure);
            pending->failure = failure;
            pending->done = true;
            pending->timer->cancel();
        });
    bool timedOut = true;
    try {
        timedOut = co_await pending->timer->wait(timeout);
    } catch (...) {
        timedOut = true; // The caller was cancelled.
    }
    if (!timedOut && pending->done) {
        // Without a failure the value is present: awaitComponentReply stores one or the other
        // before it sets done.
        if (!pending->failure)
            co_return std::move(*pending->value);
        rethrowComponentError(pending->failure);
    }
    // A request that ends because the execution was already closed adds no warning of its own.
    if (!expired_)
        Platform::Logger("GuestWorkerExecution")
            .warning("The execution component in " + root_ + " did not answer within "
                + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count())
                + " ms, or went away; its lease ends");
    // Awaited before the throw, so the execution is already expired when the caller sees the
    // error.
    co_await closeOnStrand();
    throw executionDisconnected();
}

asio::awaitable<void> GuestWorkerExecution::close()
{
    auto closing = [](std::shared_ptr<GuestWorkerExecution> self) -> asio::awaitable<void> {
        co_await self->closeOnStrand();
    };
    co_await Platform::onStrand(strand_, closing(shared_from_this()));
}

// May be called again: the exchanges leave no heartbeat or connection for a second call, and
// onExpire_ runs for the first call alone. A second caller can return while the first still awaits
// the connection's close.
asio::awaitable<void> GuestWorkerExecution::closeOnStrand()
{
    // Every change comes before the first suspension, so whatever runs during the awaits sees
    // an expired execution without a connection.
    const bool wasExpired = std::exchange(expired_, true);
    cancelSyncWaits();
    if (const std::shared_ptr<Heartbeat> heartbeat = std::exchange(heartbeat_, nullptr))
        heartbeat->cancel();
    if (const std::shared_ptr<ACP::ACPConnection> connection = std::exchange(connection_, nullptr))
        co_await connection->close();
    if (wasExpired || !onExpire_)
        co_return;
    // A callback's std::exception is logged and goes no further, since the close is already done
    // and a caller such as requestOnStrand has its own error to throw.
    try {
        co_await onExpire_();
    } catch (const std::exception& error) {
        Platform::Logger("GuestWorkerExecution").error(std::string("Expiry callback failed: ") + error.what());
    }
}

// The loop gets a weak pointer, so it does not keep an abandoned execution alive; the destructor
// wakes it through the shared Heartbeat.
void GuestWorkerExecution::startHeartbeat()
{
    heartbeat_ = std::make_shared<Heartbeat>();
    heartbeat_->timer = services_->clock->makeTimer(strand_);
    asio::co_spawn(strand_, runHeartbeat(weak_from_this(), heartbeat_, services_->timing.heartbeatInterval),
        Platform::logFailure(Platform::Logger("GuestWorkerExecution"), "Heartbeat"));
}

// Each wait starts after the previous cycle has ended, so an interval of 10 s and a cycle of 2 s
// put the beats 12 s apart.
asio::awaitable<void> GuestWorkerExecution::runHeartbeat(
    std::weak_ptr<GuestWorkerExecution> weak, std::shared_ptr<Heartbeat> heartbeat, std::chrono::nanoseconds interval)
{
    while (!heartbeat->cancelled) {
        bool elapsed = false;
        try {
            elapsed = co_await heartbeat->timer->wait(interval);
        } catch (...) {
            elapsed = false;
        }
        // The loop holds the execution only for one cycle, and ends once it is gone.
        const std::shared_ptr<GuestWorkerExecution> self = weak.lock();
        if (!self)
            co_return;
        // An early wake or a thrown wait means cancellation and counts as a failure. If the
        // execution was closed already, by whoever cancelled the timer or by a failed request in
        // the cycle, the close below finds expired_ set and does not repeat the callback.
        bool failed = !elapsed;
        if (!failed) {
            try {
                co_await self->heartbeatCycle();
            } catch (...) {
                failed = true;
            }
        }
        if (failed) {
            co_await self->closeOnStrand();
            co_return;
        }
    }
}

asio::awaitable<void> GuestWorkerExecution::heartbeatCycle()
{
    // Repeated on every beat, so revoked access ends an idle execution too. A read-only one needs
    // just a level other than Hidden.
    authorizeOnStrand(!readOnly_);
    // This copy keeps the connection alive if a close empties connection_ while the notice is
    // being sent.
    const std::shared_ptr<ACP::ACPConnection> connection = connection_;
    if (!connection)
        throw ACP::TransportError::closed();
    auto notice = connection->notify("heartbeat", JSONValue(JSONValue::Object{}));
    co_await std::move(notice);
    const Timing& timing = services_->timing;
    // A component that was slow at the start gets more time: with a factor of 3, a start time of 2
    // s allows 6 s, raised to heartbeatIdentity or cut to longestIdentity when outside them. The
    // inner max keeps the upper bound from falling below the lower, for which std::clamp is
    // undefined.
    const auto limit = std::clamp(std::chrono::duration_cast<std::chrono::nanoseconds>(startIdentityTime_ * timing.progressFactor),
        timing.heartbeatIdentity, std::max(timing.heartbeatIdentity, timing.longestIdentity));
    // A notice has no answer, so this request is what shows that the component still responds; the
    // content does not matter. Here even a JSON-RPC error ends the lease, because runHeartbeat
    // closes on any exception from the cycle.
    auto identity = requestOnStrand("identity", JSONValue(JSONValue::Object{}), limit);
    const JSONValue ignored = co_await std::move(identity);
    static_cast<void>(ignored);
}

} // namespace Ambrel::Execution
