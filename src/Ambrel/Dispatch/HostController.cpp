/*
 * Takes one device request from arrival to its single response. The request moves to the pool,
 * passes a check of role and device, gets a context built from one configuration snapshot, is
 * gated for forwarded requesters, and then reaches either the guest desktop or the handler for its
 * method. Refusals along the way are thrown as RPCErrorInfo, and respond() turns what was thrown
 * into the answer, so the steps below it need no error paths of their own. The order matters: the
 * role check precedes any reading of policy, and screen routing precedes the ordinary handlers.
 */
#include "Ambrel/Dispatch/HostController.hpp"

#include "ACP/JSONRPCError.hpp"
#include "Ambrel/Dispatch/ServiceAvailability.hpp"
#include "Ambrel/Host/RequestSwitches.hpp"
#include "Ambrel/Screen/GuestDesktopService.hpp"
#include "AmbrelClient/Peer/Calls/RPCResponseBuilders.hpp"
#include "AmbrelProtocol/MethodParams.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/ScreenRoute.hpp"
#include "Platform/StorageFailure.hpp"
#include "Platform/UserFacingError.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <system_error>
#include <utility>

namespace Ambrel::Dispatch {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;

namespace {

using Code = RPCErrorInfo::Code;

// Shown when a failure carries no sentence written for the user; the detail goes to the log.
constexpr const char* generalFailure = "The Mac couldn't complete the request.";
// Serves both as a message to recognise and as the answer given, so the two wordings compared in
// causeOf() reach the device as one.
constexpr const char* outsideProject = "The path is outside the project folder";

// The answer to a failure whose cause the user can act on; absent for the others. The
// execution component's file sentences come back as its error answers.
std::optional<RPCErrorInfo> causeOf(const std::exception& error)
{
    // File system failures arrive as std::system_error. The storage sentence is tried first and
    // wins over the not-found answer when both would fit.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        // The portable condition is compared instead of the raw code, so a "no such file" value
        // matches whichever error category reported it.
        const std::error_condition condition = system->code().default_error_condition();
        if (const auto sentence = Platform::storageFailureSentence(system->code()))
            return RPCErrorInfo(Code::InternalError, *sentence);
        if (condition == std::errc::no_such_file_or_directory)
            return RPCErrorInfo(Code::NotFound, "File not found");
        // Gives up without trying the component's messages; respond() then answers with the
        // general sentence.
        return std::nullopt;
    }
    const auto* component = dynamic_cast<const ACP::JSONRPCError*>(&error);
    if (!component)
        return std::nullopt;
    // The component's error is told apart by its text alone, compared exactly. A sentence reworded
    // on that side without a change here would fall through to the general failure, and the device
    // would lose the specific code.
    const std::string& message = component->message();
    if (message == outsideProject || message == "The path is outside the project.")
        return RPCErrorInfo(Code::Forbidden, outsideProject);
    if (message == "File not found" || message == "Folder not found")
        return RPCErrorInfo(Code::NotFound, message);
    if (message == "This is a folder")
        return RPCErrorInfo(Code::Invalid, message);
    return std::nullopt;
}

// Methods refused to a forwarded requester, apart from the exception dispatch() makes for Proxy
// workspaces. A new method that acts on this computer itself must be added here, since the default
// lets it through to its handler.
bool isHostCapabilityMethod(RPCMethod method)
{
    switch (method) {
    case RPCMethod::PreviewStart:
    case RPCMethod::PreviewStop:
    case RPCMethod::PreviewLogs:
    case RPCMethod::PortsList:
    case RPCMethod::TunnelOpen:
    case RPCMethod::TunnelClose:
    case RPCMethod::CronList:
    case RPCMethod::CronSave:
    case RPCMethod::CronDelete:
    case RPCMethod::MemoryFilesList:
    case RPCMethod::MemoryFileWrite:
        return true;
    default:
        return false;
    }
}

// The part of the host capability methods that a forwarded requester keeps when it works in a
// Proxy workspace alone: ports, tunnels and previews. Scheduled tasks and memory files are absent,
// so they stay refused there too.
bool isWorkspaceCapabilityMethod(RPCMethod method)
{
    switch (method) {
    case RPCMethod::PortsList:
    case RPCMethod::TunnelOpen:
    case RPCMethod::TunnelClose:
    case RPCMethod::PreviewStart:
    case RPCMethod::PreviewStop:
    case RPCMethod::PreviewLogs:
        return true;
    default:
        return false;
    }
}

// Selects the requests that dispatch() offers to routeScreenRequest() before the ordinary
// handlers. A screen method left out would skip both the desktop binding check and the guest
// desktop.
bool isScreenMethod(RPCMethod method)
{
    switch (method) {
    case RPCMethod::ScreenList:
    case RPCMethod::ScreenStart:
    case RPCMethod::ScreenStop:
    case RPCMethod::ScreenSnapshot:
    case RPCMethod::ScreenFocus:
    case RPCMethod::ScreenInput:
        return true;
    default:
        return false;
    }
}

// The requester's screen requests may reach this computer or its guest desktop: a forwarded
// one only when the desktop it is bound to is its execution VM's, or when it works in a Proxy
// workspace alone.
bool forwardedScreenAllowed(const HostController::RequestContext& context)
{
    // A workspace-only policy has no execution VM by definition. So with no desktop bound the
    // first test allows the request, while with a desktop bound both tests fail and it is refused.
    // Otherwise both VMs must be bound and carry the same vmName; the desktop's id plays no part.
    const auto& policy = context.policy;
    if (context.workspaceOnly && !policy.desktopVM)
        return true;
    return policy.desktopVM && policy.executionVM && policy.desktopVM->vmName == policy.executionVM->vmName;
}

// The answer of the methods whose handlers this computer does not have yet: their parameters
// are read as every handler reads them, then the request is refused.
template <RPCMethod method>
RPCResponse servedLater(const HostController::RequestContext& context)
{
    (void)AmbrelProtocol::decodeParams<method>(context.request.params);
    throw notAvailableYet();
}

} // namespace

// Members are initialised in their declared order, which this list relies on: services_ is filled
// before previousPolicies_ reads the snapshot through it, so services.config must not be null. The
// strand is copied into mainStrand_ first and moved from only by the last initialiser. Starting
// from the current policies means the first enforcement compares against the state at
// construction.
HostController::HostController(
    asio::any_io_executor pool, Platform::Strand mainStrand, Host::ExecutionMode mode, HostServices services)
    : pool_(std::move(pool))
    , mainStrand_(mainStrand)
    , mode_(mode)
    , services_(std::move(services))
    , previousPolicies_(services_.config->get()->policies)
    , companionsChanged_(std::move(mainStrand))
{
}

// An asio coroutine does not start until it is awaited or spawned, so respond() runs none of its
// body on the caller's executor. The caller suspends and resumes on its own executor with the
// response. The controller must outlive the request, because the spawned coroutine works on its
// members.
asio::awaitable<RPCResponse> HostController::handle(RPCRequest request, AmbrelClient::Device requester)
{
    auto work = respond(std::move(request), std::move(requester));
    co_return co_await asio::co_spawn(pool_, std::move(work), asio::use_awaitable);
}

asio::awaitable<RPCResponse> HostController::respond(RPCRequest request, AmbrelClient::Device requester)
{
    // Copied before the request is moved into dispatch(), because the catch blocks and the final
    // answer still need the id and the method.
    std::string id = request.id;
    const RPCMethod method = request.method;
    std::optional<RPCErrorInfo> failure;
    try {
        admit(requester);
        // Awaited inside the try block, so that a failure thrown after a suspension is also caught
        // here.
        co_return co_await dispatch(std::move(request), std::move(requester));
    } catch (const RPCErrorInfo& error) {
        // The specific types are caught before std::exception. These two already carry words meant
        // for the device and are passed on without logging, while the later blocks log the detail
        // and send a sentence that does not contain it.
        failure = error;
    } catch (const Platform::UserFacingError& error) {
        failure = RPCErrorInfo(Code::InternalError, error.what());
    } catch (const std::exception& error) {
        log_.error("request " + id + " (" + AmbrelProtocol::toWire(method) + ") failed: " + error.what());
        failure = causeOf(error).value_or(RPCErrorInfo(Code::InternalError, generalFailure));
    } catch (...) {
        log_.error("request " + id + " (" + AmbrelProtocol::toWire(method) + ") failed with an unknown error");
        failure = RPCErrorInfo(Code::InternalError, generalFailure);
    }
    co_return AmbrelClient::failure(std::move(id), std::move(*failure));
}

// Decides from role and requester alone, before any configuration is read. An id that splits as a
// proxy principal marks a forwarded request: the Proxy role demands one and the Client role
// refuses one, even from a phone.
void HostController::admit(const AmbrelClient::Device& requester) const
{
    mode_.requireLocalExecution();
    const bool forwarded = AmbrelProtocol::ProxyPrincipal::split(requester.id).has_value();
    switch (mode_.role()) {
    case AmbrelProtocol::MacRole::Proxy:
        if (!forwarded)
            throw RPCErrorInfo(Code::Forbidden, "Proxy only accepts requests forwarded by a Client Mac.");
        return;
    case AmbrelProtocol::MacRole::Client:
        // Both conditions must hold: an iOS device with a direct id passes, while an iOS device
        // with a forwarded id or a direct device of another kind is refused.
        if (requester.kind != AmbrelClient::DeviceKind::IOS || forwarded)
            throw RPCErrorInfo(Code::Forbidden, "Local mode only accepts paired phones.");
        return;
    }
}

void HostController::RequestContext::requireSwitches() const
{
    Host::requireSwitches(Host::SwitchGate::Host, request.method, policy);
}

// Takes the configuration snapshot once and looks up the policy in that same snapshot, so a change
// made while the request runs cannot leave the two disagreeing.
HostController::RequestContext HostController::makeContext(RPCRequest request, AmbrelClient::Device requester) const
{
    RequestContext context;
    context.config = services_.config->get();
    context.policy = context.config->policy(requester.id);
    if (auto parts = AmbrelProtocol::ProxyPrincipal::split(requester.id))
        context.gateway = std::move(parts->gateway);
    // True for an execution workspace without an execution VM; when both are bound, the VM counts
    // and this stays false.
    context.workspaceOnly = context.policy.executionWorkspace && !context.policy.executionVM;
    // Moved in last, since the policy lookup and the principal split above read requester.id.
    context.request = std::move(request);
    context.requester = std::move(requester);
    return context;
}

asio::awaitable<RPCResponse> HostController::dispatch(RPCRequest request, AmbrelClient::Device requester)
{
    RequestContext context = makeContext(std::move(request), std::move(requester));
    const RPCMethod method = context.request.method;
    // Direct requesters skip this gate. For a forwarded one, CronList is refused whatever its
    // policy, whereas PortsList passes when workspaceOnly is true and is refused when an execution
    // VM is bound or no workspace is.
    if (context.gateway && isHostCapabilityMethod(method)
        && !(context.workspaceOnly && isWorkspaceCapabilityMethod(method)))
        throw RPCErrorInfo(Code::Unavailable,
            "This capability is not yet available inside the execution VM. Host execution is disabled.");
    if (isScreenMethod(method)) {
        // The context is lent by reference and stays alive in this frame across the wait. It is
        // moved into the handler only after routing has finished with it.
        if (auto routed = co_await routeScreenRequest(context))
            co_return std::move(*routed);
    }
    co_return co_await runHandler(std::move(context));
}

// Checks run from the binding to the switches: a forwarded requester must first be allowed a
// desktop at all, then the request's route is validated against the bound desktop's id, or against
// none.
asio::awaitable<std::optional<RPCResponse>> HostController::routeScreenRequest(const RequestContext& context)
{
    const auto& policy = context.policy;
    if (context.gateway && !forwardedScreenAllowed(context))
        throw RPCErrorInfo(
            Code::Unavailable, "The desktop is not bound to the same execution VM. Host control is disabled.");
    std::optional<std::string> boundDesktop;
    if (policy.desktopVM)
        boundDesktop = policy.desktopVM->id;
    AmbrelProtocol::ScreenRoute::validate(context.request, boundDesktop);
    // Without a bound desktop the request goes on to this computer's handlers, and the guest
    // desktop switches below are not consulted.
    if (!policy.desktopVM)
        co_return std::nullopt;
    Host::requireSwitches(Host::SwitchGate::GuestDesktop, context.request.method, policy);
    // The service lives on the main strand, so its answer is awaited there through onStrand() and
    // not on the pool this coroutine runs on.
    auto forwarded = services_.desktop->handle(context.request, context.requester.id, *policy.desktopVM);
    co_return co_await Platform::onStrand(mainStrand_, std::move(forwarded));
}

// Hands the context over to exactly one handler, which then owns it. The switch has no default, so
// compilers that warn about unhandled enumerators can point out a method added without a case; at
// run time such a value reaches the throw at the end.
asio::awaitable<RPCResponse> HostController::runHandler(RequestContext context)
{
    switch (context.request.method) {
    case RPCMethod::ProxyRequest:
    case RPCMethod::ProxyDetach:
        // A request that already arrived here may not carry or detach another proxied one,
        // whatever the requester's policy says.
        throw RPCErrorInfo(Code::Forbidden, "Nested proxy requests are not allowed.");
    case RPCMethod::HostInfo:
        co_return co_await hostInfoRequest(std::move(context));
    case RPCMethod::SessionsList:
        co_return co_await sessionsList(std::move(context));
    case RPCMethod::SessionCreate:
        co_return co_await sessionCreate(std::move(context));
    case RPCMethod::SessionSync:
        co_return co_await sessionSync(std::move(context));
    case RPCMethod::SessionPrompt:
        co_return co_await sessionPrompt(std::move(context));
    case RPCMethod::SessionCancel:
        co_return co_await sessionCancel(std::move(context));
    case RPCMethod::SessionSetMode:
        co_return co_await sessionSetMode(std::move(context));
    case RPCMethod::SessionSetModel:
        co_return co_await sessionSetModel(std::move(context));
    case RPCMethod::SessionSetConfig:
        co_return co_await sessionSetConfig(std::move(context));
    case RPCMethod::SessionRewind:
        co_return co_await sessionRewind(std::move(context));
    case RPCMethod::SessionSetGroup:
        co_return co_await sessionSetGroup(std::move(context));
    case RPCMethod::GroupCreate:
        co_return co_await groupCreate(std::move(context));
    case RPCMethod::SessionArchive:
        co_return co_await sessionArchive(std::move(context));
    case RPCMethod::DecisionRespond:
        co_return co_await decisionRespond(std::move(context));
    case RPCMethod::TurnDiff:
        co_return co_await turnDiff(std::move(context));
    case RPCMethod::FilesList:
        co_return co_await filesList(std::move(context));
    case RPCMethod::FilesRead:
        co_return co_await filesRead(std::move(context));
    case RPCMethod::FilesSearch:
        co_return co_await filesSearch(std::move(context));
    case RPCMethod::ProjectSync:
        co_return co_await projectSync(std::move(context));
    case RPCMethod::PreviewStart:
        co_return co_await previewStart(std::move(context));
    case RPCMethod::PreviewStop:
        co_return co_await previewStop(std::move(context));
    case RPCMethod::PreviewLogs:
        co_return co_await previewLogs(std::move(context));
    case RPCMethod::SessionCommands:
        co_return co_await sessionCommands(std::move(context));
    case RPCMethod::PortsList:
        co_return co_await portsList(std::move(context));
    case RPCMethod::TunnelOpen:
        co_return co_await tunnelOpen(std::move(context));
    case RPCMethod::TunnelClose:
        co_return co_await tunnelClose(std::move(context));
    case RPCMethod::ScreenList:
        co_return co_await screenList(std::move(context));
    case RPCMethod::ScreenStart:
        co_return co_await screenStart(std::move(context));
    case RPCMethod::ScreenStop:
        co_return co_await screenStop(std::move(context));
    case RPCMethod::ScreenFocus:
        // Reached only when no guest desktop is bound, since routeScreenRequest() has otherwise
        // answered already.
        throw RPCErrorInfo(Code::Invalid, "Focus the window through the current desktop control lease.");
    case RPCMethod::ScreenInput:
        co_return co_await screenInput(std::move(context));
    case RPCMethod::ScreenSnapshot:
        co_return co_await screenSnapshot(std::move(context));
    case RPCMethod::CronList:
        co_return co_await cronList(std::move(context));
    case RPCMethod::CronSave:
        co_return co_await cronSave(std::move(context));
    case RPCMethod::CronDelete:
        co_return co_await cronDelete(std::move(context));
    case RPCMethod::MemoryFilesList:
        co_return co_await memoryFilesList(std::move(context));
    case RPCMethod::MemoryFileWrite:
        co_return co_await memoryFileWrite(std::move(context));
    case RPCMethod::UsageGet:
        co_return co_await usageGet(std::move(context));
    case RPCMethod::ClientCompanions:
        co_return co_await clientCompanions(std::move(context));
    }
    // Reached by a method value that matches no case; respond() sends it back as an ordinary
    // refusal.
    throw RPCErrorInfo(Code::Invalid, "Unknown request method.");
}

} // namespace Ambrel::Dispatch
