#pragma once

#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Foundation/Date.hpp"
#include "Platform/Async.hpp"
#include "Platform/OneShot.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace AmbrelClient {

// The Client Mac's gateway through the peer hub: remembers the current upstream Proxy, wraps
// each request in "proxy.request" with its origin and an expiry, and checks that the answer
// belongs to the request and that the upstream did not change while it was awaited. A thin
// wrapper: no queue, no cache, no retries.
//
// Its state lives on its strand; every member may be awaited from any executor.
class PeerProxyGateway : public ProxyGateway, public std::enable_shared_from_this<PeerProxyGateway> {
public:
    using Seconds = std::chrono::duration<double>;
    using WallClock = std::function<Foundation::Date()>;

    // The longest life of a forwarded request on the Proxy.
    static constexpr double maxExpirySeconds = 120;
    // The life of forwarded screen input, and the time-out of the call behind enqueueInput.
    static constexpr double inputExpirySeconds = 2;
    static constexpr double detachTimeoutSeconds = 3;

    static std::shared_ptr<PeerProxyGateway> make(
        asio::any_io_executor executor, std::shared_ptr<PeerHub> hub, WallClock now = Foundation::Date::now);

    const Platform::Strand& strand() const { return strand_; }

    // Makes the device the upstream (none: no upstream). A different value starts a new
    // generation and fails the calls still pending to the previous upstream.
    asio::awaitable<void> select(std::optional<std::string> upstream) override;

    // Forwards through "proxy.request": the expiry is min(timeout, 120 s), 2 s for
    // "screen.input"; the hub call waits the whole time-out.
    asio::awaitable<AmbrelProtocol::RPCResponse> call(AmbrelProtocol::RPCRequest request, std::string origin,
        std::string name, std::chrono::duration<double> timeout) override;

    // Forwards the frame wrapped once in a proxy frame for `origin`. Throws RPCErrorInfo
    // "Nested forwarding is not allowed." for a frame that is a proxy frame already.
    asio::awaitable<void> stream(AmbrelProtocol::StreamFrame frame, std::string origin) override;

    // Sends the input as "screen.input" with a 2 s life and returns once it is handed to the
    // relay; the task tells whether the Proxy accepted it.
    asio::awaitable<ProxyInputTask> enqueueInput(
        AmbrelProtocol::ScreenInputParams input, std::string origin, std::string name) override;

    // Tells the upstream that `origin` no longer uses it. Never fails.
    asio::awaitable<void> detach(std::string origin) override;

private:
    struct Upstream {
        std::string deviceId;
        std::string generation;
    };

    PeerProxyGateway(asio::any_io_executor executor, std::shared_ptr<PeerHub> hub, WallClock now);

    // The members below run on the strand.
    asio::awaitable<void> selectOnStrand(std::optional<std::string> upstream);
    asio::awaitable<Upstream> connectedUpstream();
    bool isCurrent(const Upstream& upstream) const;
    Foundation::JSONValue forwardedParams(
        AmbrelProtocol::RPCRequest request, std::string origin, std::string name, double expirySeconds) const;
    asio::awaitable<AmbrelProtocol::RPCResponse> callOnStrand(
        AmbrelProtocol::RPCRequest request, std::string origin, std::string name, Seconds timeout);
    asio::awaitable<void> streamOnStrand(AmbrelProtocol::StreamFrame frame, std::string origin);
    asio::awaitable<ProxyInputTask> enqueueInputOnStrand(
        AmbrelProtocol::ScreenInputParams input, std::string origin, std::string name);
    asio::awaitable<void> awaitInput(PeerRPCReceipt receipt, Upstream upstream, std::string requestId,
        std::shared_ptr<Platform::OneShot<std::exception_ptr>> outcome);
    asio::awaitable<void> detachOnStrand(std::string origin);

    const std::shared_ptr<PeerHub> hub_;
    const WallClock now_;
    Platform::Strand strand_;
    std::optional<std::string> upstream_;
    std::string generation_;
    Platform::Logger log_{"proxy-gateway"};
};

// The errors of the gateway, with the sentences callers show.
namespace ProxyGatewayErrors {
AmbrelProtocol::RPCErrorInfo notConnected();
AmbrelProtocol::RPCErrorInfo changed();
AmbrelProtocol::RPCErrorInfo mismatch();
AmbrelProtocol::RPCErrorInfo nestedForwarding();
} // namespace ProxyGatewayErrors

} // namespace AmbrelClient
