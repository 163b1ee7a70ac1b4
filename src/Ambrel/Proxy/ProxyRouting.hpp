#pragma once

#include "Ambrel/Proxy/PhoneEventFeeds.hpp"
#include "Ambrel/Proxy/ProxyRoutingModel.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Ambrel::Proxy {

// Decides which device requests this Mac serves and how. A Proxy serves only "proxy.request"
// and "proxy.detach" of its Client Macs, each origin under its principal identifier; a Client
// serves its paired phones, either through its own dispatcher or, in Proxy mode, by checking
// each request against the phone's policy, forwarding it and narrowing the answer. The
// Client's own windows reach the Proxy through `proxyRequest`.
//
// A Client in Proxy mode also joins its Proxy, trusts it only while the service reports the
// verified key for it, keeps its picture of the Proxy, and routes the Proxy's events and
// frames to its own windows or its phones.
//
// Lives on the main strand: every member is called there, and the model is reached only there.
class ProxyRouting {
public:
    using WallClock = std::function<Foundation::Date()>;
    using EventHandler = std::function<void(AmbrelProtocol::HostEvent)>;
    using StreamHandler = std::function<void(AmbrelProtocol::StreamFrame)>;

    // The origins a Proxy records per Client Mac, online or detached.
    static constexpr std::size_t maxOriginsPerClient = 32;

    // Each part of `model` outlives the routing; `now` dates the expiry checks of forwarded
    // requests.
    ProxyRouting(Platform::Strand main, ProxyRoutingModel model, WallClock now = Foundation::Date::now);
    ProxyRouting(const ProxyRouting&) = delete;
    ProxyRouting& operator=(const ProxyRouting&) = delete;

    // Answers one request of a paired device with exactly one response carrying its id.
    // Never throws: every refusal is an error answer.
    asio::awaitable<AmbrelProtocol::RPCResponse> receivePeerRequest(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device from);

    // Hands an admitted tunnel frame or keyframe request of `requester` to the local service
    // that holds its tunnel or stream; every other frame is dropped. Never throws.
    asio::awaitable<void> deliverLocalStream(AmbrelProtocol::StreamFrame frame, std::string requester);

    // In Proxy mode: checks a paired phone's request against its policy, forwards it under the
    // phone and narrows the answer. Never throws.
    asio::awaitable<AmbrelProtocol::RPCResponse> forwardPhoneRequest(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device from);

    // Sends a request of this Mac's own windows to the Proxy as "mac-ui" and reads the result
    // as Result (an optional Result reads a missing result as none). Throws the encoding error,
    // RPCErrorInfo (unavailable) without Proxy mode or gateway, the gateway's error, the
    // Proxy's error as RPCErrorInfo, and the decoding error.
    template <typename Result, typename Params>
    asio::awaitable<Result> proxyRequest(AmbrelProtocol::RPCMethod method, Params params);

    // The same request with the caller's timeout, returning the result as it came (JSON null
    // when the answer has none). Throws as `proxyRequest` does, but never a decoding error.
    asio::awaitable<Foundation::JSONValue> proxyRequestRaw(
        AmbrelProtocol::RPCMethod method, Foundation::JSONValue params, std::chrono::duration<double> timeout);
    // The road to the Proxy; none until the relay connection is built.
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const { return relay_.gateway(); }

    // Joining the Proxy. Each operation never throws; a failure shows in the model's last error.
    //
    // The active pairing of this device with the configured Proxy.
    std::optional<AmbrelClient::Pairing> upstreamProxyPairing() const;
    // Whether the Proxy's host record is known: the Proxy is linked and has reported itself.
    bool knowsProxyHost() const { return picture_.hasRemoteHost(); }
    // Whether the key verified for the pairing's Mac is the one the service reports for it now.
    bool isTrustedProxyPairing(const AmbrelClient::Pairing& pairing) const;
    // Pairs with the Proxy of a connection link or code. A link of this service carries the
    // Proxy's key from its own screen, so a Proxy reporting that key is trusted, and the pairing
    // confirmed for this side, at once. A code
    // or another service's link is resolved by the service, which then vouches for the key
    // itself: the Proxy becomes the upstream but stays untrusted until the user compares the
    // security codes (confirmProxySecurityCode).
    asio::awaitable<void> connectProxy(std::string invitation);
    // Makes a Proxy paired before the upstream again, when its verified key still holds.
    asio::awaitable<void> useSavedProxy(AmbrelClient::Pairing pairing);
    // The user saw `code` on the Proxy and on this Mac: trusts the Mac key of the pairing when
    // it joins this device to the upstream Proxy and the code is still its security code, and
    // confirms the pairing at the service for this side when it has not yet.
    asio::awaitable<void> confirmProxySecurityCode(std::string pairingID, std::string code);

    // The link to the Proxy. Each operation never throws; a failure shows in the last error.
    //
    // Points the gateway at the upstream Proxy while it is active and trusted, else at none.
    asio::awaitable<void> syncProxyUpstream();
    // Asks the trusted upstream for its host record (reloading its agent catalogue when asked),
    // sessions and usage, and stores what still belongs to the same pairing when it arrives.
    asio::awaitable<void> refreshProxyStatus(bool refreshAgentCatalog);
    // A paired device went offline: on a Proxy the Client's origins end; on a Client the
    // Proxy's picture is cleared when the Proxy went, or the Proxy forgets the phone that went.
    asio::awaitable<void> proxyPeerDisconnected(std::string deviceID);

    // Events and frames of paired devices; what fits no route is dropped silently.
    asio::awaitable<void> receivePeerEvent(AmbrelProtocol::HostEvent event, AmbrelClient::Device from);
    asio::awaitable<void> receivePeerStream(AmbrelProtocol::StreamFrame frame, AmbrelClient::Device from);

    // The relay connection was dropped or rebuilt: every origin is forgotten.
    void relayRebuilt();
    // Ends what a device or origin holds here: its control lease, desktop link, screen streams
    // and, unless told otherwise, its tunnels, each awaited in turn.
    asio::awaitable<void> releaseDevice(std::string deviceID, bool includingTunnels = true);

    // On a Proxy: principal identifier to origin record.
    const std::map<std::string, AmbrelClient::Device>& proxyOrigins() const { return proxyOrigins_; }
    // On a Client: the Proxy's session identifiers to their project identifiers; only grows.
    const std::map<std::string, std::string>& remoteSessionProjects() const { return remoteSessionProjects_; }
    // The Proxy's events on their way to the phones.
    const PhoneEventFeeds& phoneEvents() const { return *phoneEvents_; }
    // The Client's windows that take the Proxy's "mac-ui" events and frames, by registration.
    std::map<std::string, EventHandler>& remoteEventHandlers() { return remoteEventHandlers_; }
    std::map<std::string, StreamHandler>& remoteStreamHandlers() { return remoteStreamHandlers_; }

private:
    struct AdmittedOrigin {
        AmbrelProtocol::RPCRequest request;
        AmbrelClient::Device record;
    };

    // Admission by role.
    asio::awaitable<AmbrelProtocol::RPCResponse> receiveOnClient(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device from);
    asio::awaitable<AmbrelProtocol::RPCResponse> receiveOnProxy(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device from);
    bool isPairedPhone(const AmbrelClient::Device& device) const;
    asio::awaitable<AmbrelProtocol::RPCResponse> serveForwarded(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device client);
    AdmittedOrigin admitOrigin(const AmbrelProtocol::RPCRequest& request, const AmbrelClient::Device& client);
    std::size_t originCount(const std::string& clientID) const;
    asio::awaitable<AmbrelProtocol::RPCResponse> detachOrigin(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device client);

    // Forwarding of phone requests.
    asio::awaitable<std::string> lookUpSessionProject(std::string sessionID);
    asio::awaitable<AmbrelProtocol::RPCResponse> checkAndForward(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device from);
    asio::awaitable<Foundation::JSONValue> proxyRequestRaw(AmbrelProtocol::RPCMethod method, Foundation::JSONValue params);

    // Joining and link state.
    asio::awaitable<void> joinProxy(std::string invitation);
    // Confirms this side of a pairing that this Client joined; false, with the sentence in the
    // last error, when the service refuses.
    asio::awaitable<bool> confirmJoinedPairing(std::string pairingID);
    std::optional<AmbrelClient::Pairing> sameTrustedPairing(const std::string& pairingID) const;
    void clearProxyPicture(std::optional<std::string> sentence);
    asio::awaitable<void> storeProxyLists(std::string pairingID);
    asio::awaitable<void> endClientOrigins(std::string clientID);
    asio::awaitable<void> proxyGone(std::string proxyID);

    // Events and frames.
    bool isTrustedUpstream(const AmbrelClient::Device& device) const;
    bool isPairedDevice(const std::string& deviceID) const;
    void applyOwnEvent(const AmbrelProtocol::HostEvent& event);
    asio::awaitable<void> forwardEventToPhone(AmbrelProtocol::HostEvent event, std::string phoneID,
        std::optional<AmbrelProtocol::ProxyNotification> notification);
    bool admitsPhoneFrame(const AmbrelProtocol::StreamFrame& frame, const AmbrelClient::Device& from) const;
    asio::awaitable<void> receiveClientFrame(AmbrelProtocol::StreamFrame frame, AmbrelClient::Device from);
    asio::awaitable<void> receiveUpstreamFrame(AmbrelProtocol::StreamFrame frame, std::string upstream);
    // Hands a sync data frame to the project sync store, which takes it only into a write
    // streamed by `sender`.
    asio::awaitable<void> deliverSyncData(std::string sender, AmbrelProtocol::StreamFrame::SyncData data);

    Platform::Strand main_;
    RoutingHost& host_;
    RoutingRelay& relay_;
    ProxyPicture& picture_;
    WallClock now_;
    std::map<std::string, AmbrelClient::Device> proxyOrigins_;
    std::map<std::string, std::string> remoteSessionProjects_;
    const std::shared_ptr<PhoneEventFeeds> phoneEvents_;
    std::map<std::string, EventHandler> remoteEventHandlers_;
    std::map<std::string, StreamHandler> remoteStreamHandlers_;
};

template <typename Result, typename Params>
asio::awaitable<Result> ProxyRouting::proxyRequest(AmbrelProtocol::RPCMethod method, Params params)
{
    Foundation::JSONValue wired = AmbrelProtocol::wire(params);
    const Foundation::JSONValue result = co_await proxyRequestRaw(method, std::move(wired));
    co_return AmbrelProtocol::wireDecode<Result>(result);
}

} // namespace Ambrel::Proxy
