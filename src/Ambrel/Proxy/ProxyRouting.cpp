/*
 * Admits requests from paired devices according to this Mac's role, and passes accepted stream
 * frames to the local services. On a Client, a phone's request is forwarded or dispatched locally;
 * on a Proxy, a forwarded request is unwrapped, recorded under a principal made from the Client
 * and the origin, and dispatched as if that origin had sent it. The origin records are shared by
 * admission, detaching and relay rebuilds, and are touched on the main strand without a lock. Work
 * of the screen, tunnel and sync services is awaited on their own strands, so main strand state
 * may change during those awaits.
 */
#include "Ambrel/Proxy/ProxyRouting.hpp"

#include "Ambrel/Proxy/RoutingErrors.hpp"
#include "Ambrel/Screen/GuestDesktopService.hpp"
#include "Ambrel/Screen/NativeControlLease.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Tunnels/TunnelService.hpp"
#include "AmbrelClient/Peer/Calls/RPCResponseBuilders.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/ProxyRequestParams.hpp"

#include <algorithm>
#include <cassert>
#include <exception>

namespace Ambrel::Proxy {

using AmbrelClient::Device;
using AmbrelClient::DeviceKind;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::StreamFrame;
using Code = RPCErrorInfo::Code;

namespace {

RPCResponse refuse(const std::string& requestID, Code code, const char* message)
{
    return AmbrelClient::failure(requestID, RPCErrorInfo(code, message));
}

} // namespace

// The feeds are built from the member main_, because the parameter has been moved from by then.
// This relies on main_ being declared before phoneEvents_.
ProxyRouting::ProxyRouting(Platform::Strand main, ProxyRoutingModel model, WallClock now)
    : main_(std::move(main))
    , host_(model.host)
    , relay_(model.relay)
    , picture_(model.picture)
    , now_(std::move(now))
    , phoneEvents_(std::make_shared<PhoneEventFeeds>(main_))
{
}

asio::awaitable<RPCResponse> ProxyRouting::receivePeerRequest(RPCRequest request, Device from)
{
    assert(main_.running_in_this_thread());
    // Comes before the role is looked at, so a request arriving during a switch is refused on a
    // Client and a Proxy alike.
    if (host_.switchingClientMode())
        co_return refuse(request.id, Code::Unavailable, "Ambrel is switching modes. Start a new request after it restarts.");
    if (host_.executionMode().role() == AmbrelProtocol::MacRole::Proxy)
        co_return co_await receiveOnProxy(std::move(request), std::move(from));
    co_return co_await receiveOnClient(std::move(request), std::move(from));
}

asio::awaitable<RPCResponse> ProxyRouting::receiveOnClient(RPCRequest request, Device from)
{
    if (!isPairedPhone(from))
        co_return refuse(request.id, Code::Forbidden, "Only paired phones may use this Client.");
    // One copy of the mode serves both tests, so they judge the same state. Proxy use is tested
    // first and therefore wins over local execution.
    const Host::ExecutionMode mode = host_.executionMode();
    if (mode.clientUsesProxy())
        co_return co_await forwardPhoneRequest(std::move(request), std::move(from));
    if (mode.localExecutionAllowed())
        co_return co_await host_.dispatch(std::move(request), std::move(from));
    co_return refuse(request.id, Code::Unavailable, "Choose Local Agents or Proxy on the Client Mac first.");
}

bool ProxyRouting::isPairedPhone(const Device& device) const
{
    return device.kind == DeviceKind::IOS && isPairedDevice(device.id);
}

asio::awaitable<RPCResponse> ProxyRouting::receiveOnProxy(RPCRequest request, Device from)
{
    // The sender is checked before the method, so a phone is told to go through a Client whatever
    // it asked for.
    if (from.kind != DeviceKind::Mac || from.macRole != AmbrelProtocol::MacRole::Client)
        co_return refuse(request.id, Code::Forbidden, "Phones must connect through a Client Mac, not directly to Proxy.");
    switch (request.method) {
    case RPCMethod::ProxyRequest:
        co_return co_await serveForwarded(std::move(request), std::move(from));
    case RPCMethod::ProxyDetach:
        co_return co_await detachOrigin(std::move(request), std::move(from));
    default:
        co_return refuse(request.id, Code::Forbidden, "Proxy only accepts requests forwarded by a Client Mac.");
    }
}

// Answers with the outer request's id throughout; the inner response keeps its own inside the
// result. A refused admission ends before anything is dispatched.
asio::awaitable<RPCResponse> ProxyRouting::serveForwarded(RPCRequest request, Device client)
{
    std::optional<AdmittedOrigin> admitted;
    std::exception_ptr refusal;
    try {
        admitted = admitOrigin(request, client);
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal)
        co_return AmbrelClient::failure(request.id, rpcError(refusal, Code::Invalid));
    // An error of the inner request travels inside the result; the outer answer succeeds.
    const RPCResponse inner = co_await host_.dispatch(std::move(admitted->request), std::move(admitted->record));
    co_return AmbrelClient::success(request.id, inner);
}

// Runs without a suspension from the origin count to the two stores, so that two new origins
// of one Client cannot both take its last free place.
ProxyRouting::AdmittedOrigin ProxyRouting::admitOrigin(const RPCRequest& request, const Device& client)
{
    auto params = AmbrelProtocol::wireDecode<AmbrelProtocol::ProxyRequestParams>(request.params);
    // Decoding and validation come before the stores below, so a request refused here leaves no
    // origin behind.
    params.validate(now_());
    // The Client part of the principal comes from the sending device and not from the params, so
    // two Clients using the same origin name get separate principals.
    const std::string principal = AmbrelProtocol::ProxyPrincipal::id(client.id, params.origin);

    // Starts as a copy of the Client's record, so fields not set here keep the Client's values.
    // The dispatcher then sees the origin as an iOS device with its own id and name.
    Device record = client;
    record.id = principal;
    record.name = params.name;
    record.kind = DeviceKind::IOS;
    record.online = true;

    // The limit applies to new principals alone. With 32 recorded, a 33rd is refused, while one of
    // the 32 is admitted again even after a detach.
    if (!proxyOrigins_.contains(principal) && originCount(client.id) >= maxOriginsPerClient)
        throw RPCErrorInfo(Code::Forbidden, "Each Client Mac can forward at most 32 origins.");
    // The host goes first: if it throws, no origin is recorded here and no place is used up.
    host_.admitOrigin(principal, client.id);
    // Overwrites an earlier record, which refreshes the name and puts a detached origin back
    // online.
    proxyOrigins_[principal] = record;
    return AdmittedOrigin{std::move(params.request), std::move(record)};
}

// Scans the records of all Clients and counts those whose principal names this one as gateway.
// Detached origins count too, since their records stay.
std::size_t ProxyRouting::originCount(const std::string& clientID) const
{
    return static_cast<std::size_t>(std::count_if(proxyOrigins_.begin(), proxyOrigins_.end(), [&](const auto& entry) {
        const auto parts = AmbrelProtocol::ProxyPrincipal::split(entry.first);
        return parts && parts->gateway == clientID;
    }));
}

// Builds the principal the same way as admission does, so a Client reaches its own origins and not
// those of another. An origin without a record still gets a successful answer.
asio::awaitable<RPCResponse> ProxyRouting::detachOrigin(RPCRequest request, Device client)
{
    std::string principal;
    std::exception_ptr refusal;
    try {
        const auto params = AmbrelProtocol::wireDecode<AmbrelProtocol::ProxyDetachParams>(request.params);
        principal = AmbrelProtocol::ProxyPrincipal::id(client.id, params.origin);
    } catch (...) {
        refusal = std::current_exception();
    }
    if (refusal)
        co_return AmbrelClient::failure(request.id, rpcError(refusal, Code::Invalid));
    // Awaited before the answer, so the Client hears of success after the release has finished.
    // The record is looked up afterwards, because the map may have changed during the wait.
    co_await releaseDevice(principal);
    // The record keeps its place in the origin count and its gateway until its Client goes.
    if (const auto found = proxyOrigins_.find(principal); found != proxyOrigins_.end())
        found->second.online = false;
    co_return AmbrelClient::success(request.id, AmbrelProtocol::Empty{});
}

// Ends what the origin held here: the input lease, its guest desktop link, its streams and
// its tunnels. Also for an origin that was never recorded.
asio::awaitable<void> ProxyRouting::releaseDevice(std::string principal, bool includingTunnels)
{
    assert(main_.running_in_this_thread());
    // The lease and the desktop link end before the first suspension; the streams and tunnels
    // follow one after the other on their services' strands.
    host_.nativeControl().release(principal);
    host_.desktop().closeLink(principal);
    const auto screen = host_.screen();
    auto stopStreams = screen->stopStreams(principal);
    co_await Platform::onStrand(screen->strand(), std::move(stopStreams));
    if (!includingTunnels)
        co_return;
    const auto tunnels = host_.tunnels();
    auto closeTunnels = tunnels->closeTunnels(principal);
    co_await Platform::onStrand(tunnels->strand(), std::move(closeTunnels));
}

// Picks the service by frame type and passes the requester along with the stream or tunnel id. A
// frame of another type matches no branch and ends here without effect.
asio::awaitable<void> ProxyRouting::deliverLocalStream(StreamFrame frame, std::string requester)
{
    assert(main_.running_in_this_thread());
    if (const auto* keyframe = std::get_if<StreamFrame::KeyframeRequest>(&frame.value)) {
        // A requester bound to a VM desktop watches the guest's streams, never this screen's.
        if (host_.hostConfig()->policy(requester).desktopVM) {
            host_.desktop().requestKeyframe(keyframe->streamId, requester);
            co_return;
        }
        const auto screen = host_.screen();
        auto request = screen->requestKeyframe(keyframe->streamId, requester);
        co_await Platform::onStrand(screen->strand(), std::move(request));
        co_return;
    }
    // Taken as a mutable pointer so that the payload can be moved into the write instead of
    // copied.
    if (auto* data = std::get_if<StreamFrame::TunnelData>(&frame.value)) {
        const auto tunnels = host_.tunnels();
        auto write = tunnels->write(requester, data->tunnelId, std::move(data->data));
        co_await Platform::onStrand(tunnels->strand(), std::move(write));
        co_return;
    }
    if (const auto* end = std::get_if<StreamFrame::TunnelEnd>(&frame.value)) {
        const auto tunnels = host_.tunnels();
        auto finish = tunnels->end(requester, end->tunnelId);
        co_await Platform::onStrand(tunnels->strand(), std::move(finish));
        co_return;
    }
    if (auto* data = std::get_if<StreamFrame::SyncData>(&frame.value)) {
        auto deliver = deliverSyncData(std::move(requester), std::move(*data));
        co_await std::move(deliver);
    }
}

asio::awaitable<void> ProxyRouting::deliverSyncData(std::string sender, StreamFrame::SyncData data)
{
    // Without a project sync store the frame is dropped silently.
    const auto store = host_.projectSync();
    if (!store)
        co_return;
    auto receive = store->receiveSyncData(std::move(sender), std::move(data));
    co_await Platform::onStrand(store->strand(), std::move(receive));
}

// Empties the records and with them each Client's count, so origins are recorded afresh by their
// next forwarded request. A dispatch already under way is not affected, as it was given its own
// copy of the record.
void ProxyRouting::relayRebuilt()
{
    assert(main_.running_in_this_thread());
    proxyOrigins_.clear();
}

} // namespace Ambrel::Proxy
