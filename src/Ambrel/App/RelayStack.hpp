#pragma once

#include "AmbrelClient/Peer/PeerHub.hpp"
#include "AmbrelClient/Relay/AmbrelConnection.hpp"
#include "AmbrelProtocol/DeviceIdentity.hpp"
#include "Platform/Async.hpp"
#include "Platform/HTTPSession.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace AmbrelClient {
class APIClient;
class ProxyGateway;
} // namespace AmbrelClient

namespace Ambrel::App {

class HubBridge;

// One connect's relay link: the relay connection over the service client, the peer hub over
// it with its bridge to the model and, on a Client working through a Proxy, the gateway. Built
// together, held by one owner and stopped together; an empty stack is what is held while not
// connected. Main strand.
struct RelayStack {
    // The timings of each connect's relay connection and hub, and the HTTP session each
    // connect opens; tests give their own.
    struct Options {
        AmbrelClient::AmbrelConnectionOptions connection;
        AmbrelClient::PeerHubOptions hub;
        std::function<std::shared_ptr<Platform::HTTPSession>()> httpSession
            = [] { return std::make_shared<Platform::HTTPSession>(); };
    };

    // What one connect builds the stack from. An empty replay file in the options' hub becomes
    // `replayFile`, so that envelopes that ran stay refused across reconnections and restarts.
    struct Parts {
        asio::any_io_executor executor;
        std::shared_ptr<AmbrelClient::APIClient> api;
        AmbrelProtocol::DeviceIdentity identity;
        std::string deviceId;
        std::filesystem::path replayFile;
        bool withGateway = false;
        std::shared_ptr<HubBridge> bridge;
    };

    // Nothing is started: the owner installs the hub's handlers and starts the hub and the
    // connection in its own order.
    static RelayStack build(const Options& options, Parts parts);

    std::shared_ptr<AmbrelClient::AmbrelConnection> connection;
    std::shared_ptr<AmbrelClient::PeerHub> hub;
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway;
    std::shared_ptr<HubBridge> bridge;

    // Clears the gateway's upstream, then stops the hub, then the connection; an empty or partly
    // built stack stops what it holds, and stopping twice is harmless.
    asio::awaitable<void> stop();
};

} // namespace Ambrel::App
