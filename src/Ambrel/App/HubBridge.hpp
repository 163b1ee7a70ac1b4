#pragma once

#include "AmbrelClient/Peer/PeerHub.hpp"

#include <memory>

namespace Ambrel::Dispatch {
class HostController;
}

namespace Ambrel::App {

class AppModel;

// The peer hub's delegate: hands each request, event and stream frame of a paired device to
// the model's proxy routing on the main strand. Holds the model weakly: once it is gone,
// requests are answered "unavailable" and everything else is dropped.
class HubBridge final : public AmbrelClient::PeerHubDelegate {
public:
    HubBridge(std::weak_ptr<AppModel> model, std::shared_ptr<Dispatch::HostController> controller);

    asio::awaitable<AmbrelProtocol::RPCResponse> handleRequest(
        AmbrelClient::PeerHub& hub, AmbrelProtocol::RPCRequest request, AmbrelClient::Device from) override;
    asio::awaitable<void> handleEvent(
        AmbrelClient::PeerHub& hub, AmbrelProtocol::HostEvent event, AmbrelClient::Device from) override;
    asio::awaitable<void> handleStream(
        AmbrelClient::PeerHub& hub, AmbrelProtocol::StreamFrame frame, AmbrelClient::Device from) override;

private:
    std::weak_ptr<AppModel> model_;
    std::shared_ptr<Dispatch::HostController> controller_;
};

} // namespace Ambrel::App
