/*
 * Carries requests and stream frames from any caller to the routing on the main strand, and lets
 * an inbox receive what the routing hands back. Each public coroutine wraps a private twin that
 * runs on that strand, asserts it, and locks the weak routing pointer anew. When the routing is
 * gone, requests and frames throw, while attaching and closing end quietly. Attaching and closing
 * share one key, id_, in both handler maps, and a registered handler stays there until this
 * transport replaces or erases it.
 */
#include "Ambrel/Proxy/ProxyMacTransport.hpp"

#include "AmbrelProtocol/ProxyPrincipal.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace Ambrel::Proxy {

using AmbrelProtocol::HostEvent;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::StreamFrame;
using Seconds = std::chrono::duration<double>;

namespace {

// Input that arrives late is worse than input that is lost.
constexpr Seconds longestScreenInputWait{2};

} // namespace

// The fresh identifier keeps transports apart, so that several can have handlers in the same
// routing without replacing each other's.
ProxyMacTransport::ProxyMacTransport(Platform::Strand main, std::weak_ptr<ProxyRouting> routing)
    : main_(std::move(main))
    , routing_(std::move(routing))
    , id_(Foundation::newUUIDText())
{
}

std::string ProxyMacTransport::peerId() const
{
    return std::string(AmbrelProtocol::ProxyPrincipal::macUI);
}

asio::awaitable<Foundation::JSONValue> ProxyMacTransport::requestRaw(
    RPCMethod method, Foundation::JSONValue params, Seconds timeout)
{
    co_return co_await Platform::onStrand(main_, requestOnMain(method, std::move(params), timeout));
}

asio::awaitable<void> ProxyMacTransport::sendStream(StreamFrame frame)
{
    co_await Platform::onStrand(main_, sendOnMain(std::move(frame)));
}

asio::awaitable<void> ProxyMacTransport::attach(std::shared_ptr<WebInbox> inbox)
{
    co_await Platform::onStrand(main_, attachOnMain(std::move(inbox)));
}

asio::awaitable<void> ProxyMacTransport::close()
{
    co_await Platform::onStrand(main_, closeOnMain());
}

asio::awaitable<Foundation::JSONValue> ProxyMacTransport::requestOnMain(
    RPCMethod method, Foundation::JSONValue params, Seconds timeout)
{
    assert(main_.running_in_this_thread());
    // The locked pointer lives in the coroutine frame, so the routing cannot be destroyed while
    // the request below is suspended.
    const auto routing = routing_.lock();
    if (!routing)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Client disconnected");
    // The cap only shortens: a screen input given 10 seconds waits 2, one given 0.5 keeps 0.5, and
    // other methods keep their own timeout.
    const Seconds wait = method == RPCMethod::ScreenInput ? std::min(timeout, longestScreenInputWait) : timeout;
    co_return co_await routing->proxyRequestRaw(method, std::move(params), wait);
}

asio::awaitable<void> ProxyMacTransport::sendOnMain(StreamFrame frame)
{
    assert(main_.running_in_this_thread());
    const auto routing = routing_.lock();
    // A lost routing and a routing without a gateway both end as null here, so the caller sees one
    // error for either.
    const auto gateway = routing ? routing->gateway() : nullptr;
    if (!gateway)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Proxy Not Connected");
    std::string origin(AmbrelProtocol::ProxyPrincipal::macUI);
    co_await gateway->stream(std::move(frame), std::move(origin));
}

asio::awaitable<void> ProxyMacTransport::attachOnMain(std::shared_ptr<WebInbox> inbox)
{
    assert(main_.running_in_this_thread());
    const auto routing = routing_.lock();
    if (!routing)
        co_return;
    // The handlers only queue, so the routing never waits for the previews and the order of
    // arrival is kept.
    routing->remoteEventHandlers()[id_] = [inbox](HostEvent event) { inbox->enqueue(std::move(event)); };
    // Each handler owns a share of the inbox, which therefore lives at least until both handlers
    // are erased or replaced.
    routing->remoteStreamHandlers()[id_] = [inbox](StreamFrame frame) { inbox->enqueue(std::move(frame)); };
}

asio::awaitable<void> ProxyMacTransport::closeOnMain()
{
    assert(main_.running_in_this_thread());
    const auto routing = routing_.lock();
    if (!routing)
        co_return;
    // Erasing an absent key does nothing, so closing twice or before attaching is harmless. It
    // also drops the handlers' shares of the inbox.
    routing->remoteEventHandlers().erase(id_);
    routing->remoteStreamHandlers().erase(id_);
}

} // namespace Ambrel::Proxy
