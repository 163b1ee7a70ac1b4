/*
 * Carries the peer hub's traffic into the application model. The three handlers share one shape:
 * lock the weak model pointer, build a routing coroutine that owns the model and the message, and
 * run it through Platform::onStrand on the model's main strand. A request's answer comes back
 * along the same path, while events and frames yield nothing. The lock is taken anew for each
 * message, so the bridge may outlive the model.
 */
#include "Ambrel/App/HubBridge.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "AmbrelClient/Peer/Calls/RPCResponseBuilders.hpp"

#include <utility>

namespace Ambrel::App {

using AmbrelClient::Device;
using AmbrelProtocol::RPCResponse;

HubBridge::HubBridge(std::weak_ptr<AppModel> model, std::shared_ptr<Dispatch::HostController> controller)
    : model_(std::move(model))
    , controller_(std::move(controller))
{
}

asio::awaitable<RPCResponse> HubBridge::handleRequest(AmbrelClient::PeerHub&, AmbrelProtocol::RPCRequest request, Device from)
{
    const auto model = model_.lock();
    if (!model) {
        const AmbrelProtocol::RPCErrorInfo gone{AmbrelProtocol::RPCErrorInfo::Code::Unavailable, "Mac disconnected"};
        // The caller still gets an answer under its own request id, so it need not wait for a
        // timeout.
        co_return AmbrelClient::failure(request.id, gone);
    }
    // Everything goes in as parameters, which the coroutine frame keeps, so the model and the
    // message live until the routing ends. Calling the lambda runs none of its body: an asio
    // awaitable starts when it is awaited or spawned, which leaves held->routing() to the strand.
    auto routing = [](std::shared_ptr<AppModel> held, AmbrelProtocol::RPCRequest received, Device sender)
        -> asio::awaitable<RPCResponse> {
        auto receiving = held->routing().receivePeerRequest(std::move(received), std::move(sender));
        co_return co_await std::move(receiving);
    };
    auto routed = routing(model, std::move(request), std::move(from));
    co_return co_await Platform::onStrand(model->mainStrand(), std::move(routed));
}

asio::awaitable<void> HubBridge::handleEvent(AmbrelClient::PeerHub&, AmbrelProtocol::HostEvent event, Device from)
{
    const auto model = model_.lock();
    if (!model)
        co_return;
    auto routing = [](std::shared_ptr<AppModel> held, AmbrelProtocol::HostEvent received, Device sender)
        -> asio::awaitable<void> {
        auto receiving = held->routing().receivePeerEvent(std::move(received), std::move(sender));
        co_await std::move(receiving);
    };
    auto routed = routing(model, std::move(event), std::move(from));
    co_await Platform::onStrand(model->mainStrand(), std::move(routed));
}

asio::awaitable<void> HubBridge::handleStream(AmbrelClient::PeerHub&, AmbrelProtocol::StreamFrame frame, Device from)
{
    const auto model = model_.lock();
    if (!model)
        co_return;
    auto routing = [](std::shared_ptr<AppModel> held, AmbrelProtocol::StreamFrame received, Device sender)
        -> asio::awaitable<void> {
        auto receiving = held->routing().receivePeerStream(std::move(received), std::move(sender));
        co_await std::move(receiving);
    };
    auto routed = routing(model, std::move(frame), std::move(from));
    co_await Platform::onStrand(model->mainStrand(), std::move(routed));
}

} // namespace Ambrel::App
