/*
 * Forwards requests, stream frames and screen input to one selected upstream device by way of the
 * peer hub. Each public method hops to the strand and runs its counterpart there, where upstream_
 * and generation_ are shared. The forwarding methods first take a snapshot of both through
 * connectedUpstream, and those that await an answer compare it again afterwards, so an answer that
 * spans a change of upstream is refused. An upstream must be selected first: without one,
 * forwarding throws and detaching does nothing.
 */
#include "AmbrelClient/Peer/PeerProxyGateway.hpp"

#include "AmbrelProtocol/ProxyRequestParams.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/CodingError.hpp"
#include "Foundation/UUIDText.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <cassert>

namespace AmbrelClient {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::RPCRequest;
using AmbrelProtocol::RPCResponse;
using AmbrelProtocol::StreamFrame;
using Foundation::JSONValue;
using Code = RPCErrorInfo::Code;

namespace ProxyGatewayErrors {
RPCErrorInfo notConnected() { return {Code::Unavailable, "Remote Proxy is not connected. Local execution is disabled."}; }
RPCErrorInfo changed() { return {Code::Unavailable, "Proxy connection changed."}; }
RPCErrorInfo mismatch() { return {Code::Invalid, "Proxy response does not match the request."}; }
RPCErrorInfo nestedForwarding() { return {Code::Forbidden, "Nested forwarding is not allowed."}; }
} // namespace ProxyGatewayErrors

namespace {

// False for an unknown device as well, which the hub reports as an empty optional.
bool isConnectedProxy(const std::optional<Device>& device)
{
    return device && device->kind == DeviceKind::Mac && device->macRole == AmbrelProtocol::MacRole::Proxy
        && device->online;
}

// Turns a decoding failure into the hub's bad-response error for the forwarding method, so callers
// of call do not meet a raw DecodeError.
RPCResponse decodeForwardedAnswer(const JSONValue& raw)
{
    try {
        return AmbrelProtocol::wireDecode<RPCResponse>(raw);
    } catch (const Foundation::DecodeError& error) {
        throw PeerHubErrors::badResponse(RPCMethod::ProxyRequest, error.what());
    }
}

} // namespace

std::shared_ptr<PeerProxyGateway> PeerProxyGateway::make(asio::any_io_executor executor, std::shared_ptr<PeerHub> hub, WallClock now)
{
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<PeerProxyGateway>(new PeerProxyGateway(std::move(executor), std::move(hub), std::move(now)));
}

PeerProxyGateway::PeerProxyGateway(asio::any_io_executor executor, std::shared_ptr<PeerHub> hub, WallClock now)
    : hub_(std::move(hub))
    , now_(std::move(now))
    , strand_(asio::make_strand(executor))
    , generation_(Foundation::newUUIDText())
{
}

asio::awaitable<void> PeerProxyGateway::select(std::optional<std::string> upstream)
{
    co_await Platform::onStrand(strand_, selectOnStrand(std::move(upstream)));
}

asio::awaitable<RPCResponse> PeerProxyGateway::call(
    RPCRequest request, std::string origin, std::string name, std::chrono::duration<double> timeout)
{
    co_return co_await Platform::onStrand(strand_, callOnStrand(std::move(request), std::move(origin), std::move(name), timeout));
}

asio::awaitable<void> PeerProxyGateway::stream(StreamFrame frame, std::string origin)
{
    co_await Platform::onStrand(strand_, streamOnStrand(std::move(frame), std::move(origin)));
}

asio::awaitable<ProxyInputTask> PeerProxyGateway::enqueueInput(
    AmbrelProtocol::ScreenInputParams input, std::string origin, std::string name)
{
    co_return co_await Platform::onStrand(strand_, enqueueInputOnStrand(std::move(input), std::move(origin), std::move(name)));
}

asio::awaitable<void> PeerProxyGateway::detach(std::string origin)
{
    co_await Platform::onStrand(strand_, detachOnStrand(std::move(origin)));
}

// Selecting the current value again changes nothing and leaves pending calls alone. Otherwise the
// new state is set before the await, so calls that resume because of the cancellation already see
// that their snapshot is out of date.
asio::awaitable<void> PeerProxyGateway::selectOnStrand(std::optional<std::string> upstream)
{
    assert(strand_.running_in_this_thread());
    if (upstream == upstream_)
        co_return;
    const std::optional<std::string> previous = std::exchange(upstream_, std::move(upstream));
    // A fresh id marks each change. After going from A to B and back to A the device id matches an
    // old snapshot again, but the generation does not.
    generation_ = Foundation::newUUIDText();
    if (!previous)
        co_return;
    std::string peerId = *previous;
    co_await hub_->cancelCalls(std::move(peerId));
}

// Returns a snapshot of the selected upstream once the hub confirms it is an online Mac in the
// Proxy role; otherwise throws notConnected.
asio::awaitable<PeerProxyGateway::Upstream> PeerProxyGateway::connectedUpstream()
{
    assert(strand_.running_in_this_thread());
    if (!upstream_)
        throw ProxyGatewayErrors::notConnected();
    Upstream upstream{*upstream_, generation_};
    std::string deviceId = upstream.deviceId;
    const std::optional<Device> device = co_await hub_->peer(std::move(deviceId));
    // The strand is free while the hub is asked, so select may have run in between; the snapshot
    // is checked along with the device.
    if (!isCurrent(upstream) || !isConnectedProxy(device))
        throw ProxyGatewayErrors::notConnected();
    co_return upstream;
}

bool PeerProxyGateway::isCurrent(const Upstream& upstream) const
{
    return generation_ == upstream.generation && upstream_ == upstream.deviceId;
}

// Wraps the request with its origin, name and an absolute expiry, counted from the injected wall
// clock at the time of the call.
JSONValue PeerProxyGateway::forwardedParams(RPCRequest request, std::string origin, std::string name, double expirySeconds) const
{
    const Foundation::Date expiresAt{now_().secondsSince1970 + expirySeconds};
    const AmbrelProtocol::ProxyRequestParams params{std::move(origin), std::move(name), std::move(request), expiresAt};
    return AmbrelProtocol::wire(params);
}

// Forwards one request and returns its answer. An error inside the answer is not thrown but handed
// back in the response, unlike in awaitInput.
asio::awaitable<RPCResponse> PeerProxyGateway::callOnStrand(RPCRequest request, std::string origin, std::string name, Seconds timeout)
{
    const Upstream upstream = co_await connectedUpstream();
    // A time-out of 300 s gives an expiry of 120 s while the hub call still waits 300 s; one of 30
    // s gives 30 s for both. Screen input gets 2 s whatever the time-out.
    const double expiry = request.method == RPCMethod::ScreenInput ? inputExpirySeconds
                                                                   : std::min(timeout.count(), maxExpirySeconds);
    // Copied now, because the request is moved into the parameters on the next line and its id is
    // needed to match the answer.
    const std::string requestId = request.id;
    JSONValue params = forwardedParams(std::move(request), std::move(origin), std::move(name), expiry);
    std::string target = upstream.deviceId;
    const JSONValue raw = co_await hub_->callRaw(RPCMethod::ProxyRequest, std::move(params), std::move(target), timeout);
    RPCResponse response = decodeForwardedAnswer(raw);
    // Checked after the await: an answer from the previous upstream must not pass as one from the
    // present selection.
    if (!isCurrent(upstream))
        throw ProxyGatewayErrors::changed();
    if (response.id != requestId)
        throw ProxyGatewayErrors::mismatch();
    co_return response;
}

// Sends a frame without awaiting an answer, so the snapshot is not compared again. The connection
// is checked first, so an already wrapped frame gets the nesting error only when an upstream is
// connected.
asio::awaitable<void> PeerProxyGateway::streamOnStrand(StreamFrame frame, std::string origin)
{
    const Upstream upstream = co_await connectedUpstream();
    if (std::holds_alternative<StreamFrame::Proxy>(frame.value))
        throw ProxyGatewayErrors::nestedForwarding();
    StreamFrame wrapped{StreamFrame::Proxy{std::move(origin), frame.encoded()}};
    std::string target = upstream.deviceId;
    co_await hub_->sendStream(std::move(wrapped), std::move(target));
}

// Builds its own request with a new id, queues it in the hub and returns before the answer
// arrives. The answer is followed by a separate awaitInput coroutine, which reports through the
// shared outcome.
asio::awaitable<ProxyInputTask> PeerProxyGateway::enqueueInputOnStrand(
    AmbrelProtocol::ScreenInputParams input, std::string origin, std::string name)
{
    const Upstream upstream = co_await connectedUpstream();
    RPCRequest inner{Foundation::newUUIDText(), RPCMethod::ScreenInput, AmbrelProtocol::wire(input)};
    const std::string requestId = inner.id;
    JSONValue params = forwardedParams(std::move(inner), std::move(origin), std::move(name), inputExpirySeconds);
    std::string target = upstream.deviceId;
    PeerRPCReceipt receipt = co_await hub_->enqueueCallRaw(
        RPCMethod::ProxyRequest, std::move(params), std::move(target), Seconds(inputExpirySeconds));
    // Carries a null pointer for success or the exception that made the input fail.
    auto outcome = std::make_shared<Platform::OneShot<std::exception_ptr>>(strand_);
    asio::co_spawn(strand_, awaitInput(receipt, upstream, requestId, outcome),
        Platform::logFailure(log_, "screen input " + requestId));
    // The cancel function holds its own copy of the receipt, so the caller can cancel the call
    // after this coroutine has ended.
    co_return ProxyInputTask(std::move(outcome), [receipt] { receipt.cancel(); });
}

// Holds the gateway until the call ends, which the hub's time-out bounds.
asio::awaitable<void> PeerProxyGateway::awaitInput(PeerRPCReceipt receipt, Upstream upstream, std::string requestId,
    std::shared_ptr<Platform::OneShot<std::exception_ptr>> outcome)
{
    const auto self = shared_from_this();
    try {
        const JSONValue raw = co_await receipt.value();
        const auto response = AmbrelProtocol::wireDecode<RPCResponse>(raw);
        if (!isCurrent(upstream))
            throw ProxyGatewayErrors::changed();
        if (response.id != requestId)
            throw ProxyGatewayErrors::mismatch();
        // An error reported by the upstream becomes an exception here, because the outcome has no
        // response to carry it in.
        if (response.error)
            throw *response.error;
        outcome->resume(nullptr);
    } catch (...) {
        // Catches everything, including a failed decode or a cancelled call, so that whoever waits
        // on the outcome is resumed on failure too.
        outcome->resume(std::current_exception());
    }
}

// Needs only a selected upstream and does not ask whether it is online. If it cannot be reached,
// the call fails and the failure is logged instead of passed on.
asio::awaitable<void> PeerProxyGateway::detachOnStrand(std::string origin)
{
    if (!upstream_)
        co_return;
    const std::string upstream = *upstream_;
    try {
        JSONValue params = AmbrelProtocol::wire(AmbrelProtocol::ProxyDetachParams{std::move(origin)});
        std::string target = upstream;
        co_await hub_->callRaw(RPCMethod::ProxyDetach, std::move(params), std::move(target), Seconds(detachTimeoutSeconds));
    } catch (const std::exception& error) {
        // The upstream learns of the origin's end by its expiry anyway.
        log_.debug(std::string("Detach was not delivered: ") + error.what());
    }
}

} // namespace AmbrelClient
