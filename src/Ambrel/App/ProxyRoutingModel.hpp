#pragma once

#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "Ambrel/Support/Locked.hpp"
#include "AmbrelClient/Device.hpp"
#include "AmbrelClient/PeerMessenger.hpp"
#include "AmbrelClient/ProxyGateway.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ambrel::Screen {
class GuestDesktopService;
class NativeControlLease;
class ScreenService;
} // namespace Ambrel::Screen

namespace Ambrel::Tunnels {
class TunnelService;
}

namespace Ambrel::App {

// What proxy routing reads of the application model and reaches through it. Every member is
// called on the main strand.
class ProxyRoutingModel {
public:
    virtual ~ProxyRoutingModel();

    // True while the Client's execution mode is being switched and the application is about
    // to relaunch.
    virtual bool switchingClientMode() const = 0;
    // This process's role and Client execution mode.
    virtual Host::ExecutionMode executionMode() const = 0;
    virtual const Host::HostConfig& hostConfig() const = 0;
    // The devices this computer serves; on a Client the phones of its active pairings.
    virtual std::vector<AmbrelClient::Device> pairedDevices() const = 0;
    // The peer hub and the road to the Proxy; none until the relay connection is built.
    virtual std::shared_ptr<AmbrelClient::PeerMessenger> hub() const = 0;
    virtual std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const = 0;

    // The host request dispatcher's answer to a request of `requester`. Never throws.
    virtual asio::awaitable<AmbrelProtocol::RPCResponse> dispatch(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device requester)
        = 0;
    // The dispatcher's map of admitted forwarded requesters to their Client Mac.
    virtual Support::Locked<std::map<std::string, std::string>>& originGateways() = 0;
    // The services that hold what a requester owns. The lease and the guest desktop live on the
    // main strand; the screen and tunnel services on strands of their own.
    virtual Screen::NativeControlLease& nativeControl() = 0;
    virtual Screen::GuestDesktopService& desktop() = 0;
    virtual std::shared_ptr<Screen::ScreenService> screen() = 0;
    virtual std::shared_ptr<Tunnels::TunnelService> tunnels() = 0;
};

} // namespace Ambrel::App
