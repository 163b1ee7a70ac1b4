#pragma once

#include "Ambrel/App/ProxyRoutingModel.hpp"
#include "AmbrelClient/Device.hpp"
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
#include <string>
#include <utility>

namespace Ambrel::Proxy {

// Decides which device requests this Mac serves and how. A Proxy serves only "proxy.request"
// and "proxy.detach" of its Client Macs, each origin under its principal identifier; a Client
// serves its paired phones, either through its own dispatcher or, in Proxy mode, by checking
// each request against the phone's policy, forwarding it and narrowing the answer. The
// Client's own windows reach the Proxy through `proxyRequest`.
//
// Lives on the main strand: every member is called there, and the model is reached only there.
class ProxyRouting {
public:
    using WallClock = std::function<Foundation::Date()>;
    using EventHandler = std::function<void(AmbrelProtocol::HostEvent)>;
    using StreamHandler = std::function<void(AmbrelProtocol::StreamFrame)>;

    // The origins a Proxy records per Client Mac, online or detached.
    static constexpr std::size_t maxOriginsPerClient = 32;

    // `model` outlives the routing; `now` dates the expiry checks of forwarded requests.
    ProxyRouting(Platform::Strand main, App::ProxyRoutingModel& model, WallClock now = Foundation::Date::now);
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
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const { return model_.gateway(); }

    // The relay connection was dropped or rebuilt: every origin is forgotten.
    void relayRebuilt();

    // On a Proxy: principal identifier to origin record.
    const std::map<std::string, AmbrelClient::Device>& proxyOrigins() const { return proxyOrigins_; }
    // On a Client: the Proxy's session identifiers to their project identifiers; only grows.
    const std::map<std::string, std::string>& remoteSessionProjects() const { return remoteSessionProjects_; }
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
    asio::awaitable<void> releaseOrigin(std::string principal);

    // Forwarding of phone requests.
    asio::awaitable<std::string> lookUpSessionProject(std::string sessionID);
    asio::awaitable<AmbrelProtocol::RPCResponse> checkAndForward(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device from);
    asio::awaitable<Foundation::JSONValue> proxyRequestRaw(AmbrelProtocol::RPCMethod method, Foundation::JSONValue params);

    Platform::Strand main_;
    App::ProxyRoutingModel& model_;
    WallClock now_;
    std::map<std::string, AmbrelClient::Device> proxyOrigins_;
    std::map<std::string, std::string> remoteSessionProjects_;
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
