/*
 * Sends requests to the Proxy, for a phone or for this Mac's own interface. A phone's request must
 * pass the mode and device tests, then its policy, then the switches, before the gateway gets it,
 * and the reply is filtered by that same policy. When the request names a session, its project is
 * first asked of the Proxy as this Mac's interface, so one phone request can cost two calls.
 * Failed lookups and calls become failure responses for the phone, while the calls made for this
 * Mac let their exceptions reach the caller.
 */
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Host/RequestSwitches.hpp"
#include "Ambrel/Proxy/ReplyFilter.hpp"
#include "Ambrel/Proxy/RoutingErrors.hpp"
#include "AmbrelClient/Peer/Calls/MacUIProxyCall.hpp"
#include "AmbrelClient/Peer/Calls/RPCResponseBuilders.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <exception>
#include <string_view>
#include <vector>

namespace Ambrel::Proxy {

using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelProtocol::AccessLevel;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using Code = RPCErrorInfo::Code;
using Seconds = std::chrono::duration<double>;

namespace {

constexpr const char* forwardingNotPermitted = "This device does not have permission to modify this project.";
constexpr const char* proxyNotConnected = "Proxy Not Connected";

// What a phone's request concerns: the project it names, the session whose project the Proxy
// is asked for, and whether its attachment path tries to leave its session.
struct ForwardedScope {
    std::optional<std::string> projectID;
    std::optional<std::string> sessionID;
    // Set only for a "files.read" without a project; it stays false for other requests.
    bool invalidPath = false;
};

// A member counts only when it holds the expected JSON type.
std::optional<std::string> forwardedStringMember(const Foundation::JSONValue& params, std::string_view key)
{
    const auto member = params[key];
    return member ? member->stringValue() : std::nullopt;
}

// Anything but a present, true boolean gives false, which makes requiredAccess ask for the higher
// level.
bool isStaticPreview(const Foundation::JSONValue& params)
{
    const auto member = params["staticOnly"];
    return member && member->boolValue() == true;
}

std::vector<std::string> nonEmptyPathPieces(std::string_view path)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no slash left, find gives npos and min turns it into the path's size, so the last
        // piece runs to the end and the next start ends the loop. "/s1//a.txt" yields "s1" and
        // "a.txt"; an empty path yields nothing.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            pieces.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A "files.read" without a project names its session by the first piece of its path, and the
// Proxy reads under that session: a "." or ".." piece could reach another session's files.
ForwardedScope forwardedScopeOf(const RPCRequest& request)
{
    ForwardedScope scope;
    scope.projectID = forwardedStringMember(request.params, "projectId");
    // A request that gives a project keeps its "sessionId" as well, so checkAndForward tests both.
    if (request.method != RPCMethod::FilesRead || scope.projectID) {
        scope.sessionID = forwardedStringMember(request.params, "sessionId");
        return scope;
    }
    const auto pieces = nonEmptyPathPieces(forwardedStringMember(request.params, "path").value_or(""));
    scope.invalidPath = std::any_of(
        pieces.begin(), pieces.end(), [](const std::string& piece) { return piece == "." || piece == ".."; });
    // "s1/img/a.png" names session "s1", while "s1/../s2/a.png" is marked invalid. A missing path,
    // or one of slashes alone, names no session, and the phone's default level then decides.
    if (!pieces.empty())
        scope.sessionID = pieces.front();
    return scope;
}

// There is no default label, so a compiler that warns about unhandled enum values can point out a
// method not yet placed. Until it is placed, such a method reaches the last return and needs
// Interact, the stricter level.
AccessLevel requiredAccess(const RPCRequest& request)
{
    switch (request.method) {
    case RPCMethod::HostInfo:
    case RPCMethod::SessionsList:
    case RPCMethod::SessionSync:
    case RPCMethod::TurnDiff:
    case RPCMethod::FilesList:
    case RPCMethod::FilesRead:
    case RPCMethod::FilesSearch:
    case RPCMethod::PreviewLogs:
    case RPCMethod::SessionCommands:
    case RPCMethod::PortsList:
    case RPCMethod::ScreenList:
    case RPCMethod::ScreenStart:
    case RPCMethod::ScreenStop:
    case RPCMethod::ScreenSnapshot:
    case RPCMethod::TunnelOpen:
    case RPCMethod::TunnelClose:
    case RPCMethod::ClientCompanions:
    case RPCMethod::CronList:
    case RPCMethod::MemoryFilesList:
    case RPCMethod::UsageGet:
        return AccessLevel::View;
    case RPCMethod::PreviewStart:
        // One method with two levels: a preview with "staticOnly" true needs View, any other needs
        // Interact.
        return isStaticPreview(request.params) ? AccessLevel::View : AccessLevel::Interact;
    // The level given to ProxyRequest and ProxyDetach opens nothing: checkAndForward refuses both
    // even to a phone that has Interact.
    case RPCMethod::ProxyRequest:
    case RPCMethod::ProxyDetach:
    case RPCMethod::SessionCreate:
    case RPCMethod::SessionPrompt:
    case RPCMethod::SessionCancel:
    case RPCMethod::SessionSetMode:
    case RPCMethod::SessionSetModel:
    case RPCMethod::SessionSetConfig:
    case RPCMethod::SessionRewind:
    case RPCMethod::SessionSetGroup:
    case RPCMethod::GroupCreate:
    case RPCMethod::SessionArchive:
    case RPCMethod::DecisionRespond:
    case RPCMethod::ProjectSync:
    case RPCMethod::PreviewStop:
    case RPCMethod::ScreenFocus:
    case RPCMethod::ScreenInput:
    case RPCMethod::CronSave:
    case RPCMethod::CronDelete:
    case RPCMethod::MemoryFileWrite:
        return AccessLevel::Interact;
    }
    return AccessLevel::Interact;
}

// Screen input is worthless once late; everything else may wait for a slow agent.
Seconds phoneRequestTimeout(RPCMethod method)
{
    return Seconds(method == RPCMethod::ScreenInput ? 2 : 120);
}

// Applies when proxyRequestRaw is called without a timeout; refreshProxyStatus passes its own 12
// seconds instead.
Seconds ownRequestTimeout(RPCMethod method)
{
    return Seconds(method == RPCMethod::ScreenInput ? 2 : 90);
}

RPCResponse refuseForwarding(const std::string& requestID, Code code, const char* message)
{
    return AmbrelClient::failure(requestID, RPCErrorInfo(code, message));
}

} // namespace

asio::awaitable<RPCResponse> ProxyRouting::forwardPhoneRequest(RPCRequest request, Device from)
{
    assert(main_.running_in_this_thread());
    if (!host_.executionMode().clientUsesProxy())
        co_return refuseForwarding(request.id, Code::Unavailable, "Proxy mode is not selected.");
    if (from.kind != DeviceKind::IOS)
        co_return refuseForwarding(request.id, Code::Forbidden, "Client only accepts requests from paired phones.");
    co_return co_await checkAndForward(std::move(request), std::move(from));
}

// The policy is read once; the tests after the lookup use that copy.
asio::awaitable<RPCResponse> ProxyRouting::checkAndForward(RPCRequest request, Device from)
{
    // Copied because request is moved into the gateway call, and the answers built after it still
    // need the id and the method.
    const std::string requestID = request.id;
    const RPCMethod method = request.method;
    const Host::DevicePolicy policy = host_.hostConfig()->policy(from.id);
    if (!grantsAnyAccess(policy))
        co_return refuseForwarding(requestID, Code::Forbidden, "Device access is disabled.");
    const AccessLevel required = requiredAccess(request);
    const ForwardedScope scope = forwardedScopeOf(request);
    if (scope.invalidPath)
        co_return refuseForwarding(requestID, Code::Invalid, "Invalid path");

    // Every project the request names must allow the method: the one it gives, checked before
    // anything is asked of the Proxy, and the one of the session it names.
    if (scope.projectID && policy.access(*scope.projectID) < required)
        co_return refuseForwarding(requestID, Code::Forbidden, forwardingNotPermitted);
    // With neither a project nor a session to go by, the default level decides: at View, a
    // "SessionsList" passes but a "GroupCreate" is refused.
    if (!scope.projectID && !scope.sessionID && policy.defaultAccess < required)
        co_return refuseForwarding(requestID, Code::Forbidden, forwardingNotPermitted);
    if (scope.sessionID) {
        std::string sessionProject;
        std::exception_ptr lookupFailure;
        try {
            // Asked anew for each request, not read from remoteSessionProjects_, so the decision
            // rests on the project the Proxy reports now.
            sessionProject = co_await lookUpSessionProject(*scope.sessionID);
        } catch (...) {
            lookupFailure = std::current_exception();
        }
        // Without the session's project its level cannot be tested, so a failed lookup ends the
        // request and nothing is forwarded.
        if (lookupFailure)
            co_return AmbrelClient::failure(requestID, rpcError(lookupFailure, Code::Unavailable));
        // Passing the test on the named project is not enough. A phone with Interact on A and View
        // on B that prompts a session of B while naming A is refused here.
        if (policy.access(sessionProject) < required)
            co_return refuseForwarding(requestID, Code::Forbidden, forwardingNotPermitted);
    }
    // These two are never passed on for a phone; it gets the same answer as when there is no
    // gateway, whether or not one exists.
    if (method == RPCMethod::ProxyRequest || method == RPCMethod::ProxyDetach)
        co_return refuseForwarding(requestID, Code::Unavailable, proxyNotConnected);
    // The switches come on top of the access level: a method the level allows can still be refused
    // here.
    if (auto refusal = Host::switchRefusal(Host::SwitchGate::ClientForwarding, method, policy))
        co_return AmbrelClient::failure(requestID, std::move(*refusal));

    // Taken only after the lookup, because the gateway may change while that wait lasts.
    const auto gateway = relay_.gateway();
    if (!gateway)
        co_return refuseForwarding(requestID, Code::Unavailable, proxyNotConnected);
    RPCResponse response;
    std::exception_ptr callFailure;
    try {
        std::string origin = from.id;
        std::string name = from.name;
        auto call = gateway->call(std::move(request), std::move(origin), std::move(name), phoneRequestTimeout(method));
        response = co_await std::move(call);
    } catch (...) {
        callFailure = std::current_exception();
    }
    if (callFailure)
        co_return AmbrelClient::failure(requestID, rpcError(callFailure, Code::Unavailable));
    // The reply is cut by the policy copy that admitted the request, so a policy changed during
    // the call takes effect from the next request.
    co_return filterReply(method, requestID, std::move(response), policy, remoteSessionProjects_);
}

// Asked as this Mac's own interface, not as the phone, so that the answer does not depend on
// what the Proxy lets the phone see.
asio::awaitable<std::string> ProxyRouting::lookUpSessionProject(std::string sessionID)
{
    AmbrelProtocol::SessionSyncParams params{sessionID, 0};
    const auto result
        = co_await proxyRequest<AmbrelProtocol::SessionSyncResult>(RPCMethod::SessionSync, std::move(params));
    // Recorded so that forwardEventToPhone can place later removals and timelines of this session.
    // The record stays even if the asking phone is then refused: it grants nothing, as each event
    // is tested against its own phone's policy.
    remoteSessionProjects_[sessionID] = result.session.projectId;
    co_return result.session.projectId;
}

asio::awaitable<Foundation::JSONValue> ProxyRouting::proxyRequestRaw(RPCMethod method, Foundation::JSONValue params)
{
    co_return co_await proxyRequestRaw(method, std::move(params), ownRequestTimeout(method));
}

asio::awaitable<Foundation::JSONValue> ProxyRouting::proxyRequestRaw(
    RPCMethod method, Foundation::JSONValue params, Seconds timeout)
{
    assert(main_.running_in_this_thread());
    // The gateway and the mode are read at the moment of the call, not kept from an earlier one,
    // so a change of either counts for the next request.
    auto call = AmbrelClient::callProxyAsMacUI(
        relay_.gateway(), host_.executionMode().clientUsesProxy(), method, std::move(params), timeout);
    co_return co_await std::move(call);
}

} // namespace Ambrel::Proxy
