#pragma once

#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "AmbrelClient/Peer/Calls/PeerMessenger.hpp"
#include "AmbrelClient/Peer/Calls/ProxyGateway.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace AmbrelClient {
class APIClient;
class ProjectSyncStore;
}

namespace Ambrel::Screen {
class GuestDesktopService;
class NativeControlLease;
class ScreenService;
} // namespace Ambrel::Screen

namespace Ambrel::Tunnels {
class TunnelService;
}

namespace Ambrel::Proxy {

// This computer as proxy routing serves it: its mode and policies, its request dispatcher, and
// the services that hold what a requester owns. Every member is called on the main strand.
class RoutingHost {
public:
    virtual ~RoutingHost();

    // True while the Client's execution mode is being switched and the application is about
    // to relaunch.
    virtual bool switchingClientMode() const = 0;
    // This process's role and Client execution mode.
    virtual Host::ExecutionMode executionMode() const = 0;
    // The host configuration as it is now; the value stays whole while it is held.
    virtual std::shared_ptr<const Host::HostConfig> hostConfig() const = 0;
    // Kept in host.json before they return; a change that cannot be written throws
    // Platform::UserFacingError and changes nothing. Choosing the upstream Proxy may trust its
    // key in the same change.
    virtual void setUpstreamProxy(const std::string& proxyID, const std::optional<std::string>& trustedKey) = 0;
    virtual void trustProxyKey(const std::string& proxyID, const std::string& agreementKey) = 0;

    // The host request dispatcher's answer to a request of `requester`. Never throws.
    virtual asio::awaitable<AmbrelProtocol::RPCResponse> dispatch(
        AmbrelProtocol::RPCRequest request, AmbrelClient::Device requester)
        = 0;
    // Tells the dispatcher of a forwarded requester admitted through the Client `clientID`,
    // and of one whose origin has ended.
    virtual void admitOrigin(const std::string& principal, const std::string& clientID) = 0;
    virtual void forgetOrigin(const std::string& principal) = 0;
    // The services that hold what a requester owns. The lease and the guest desktop live on the
    // main strand; the screen and tunnel services on strands of their own.
    virtual Screen::NativeControlLease& nativeControl() = 0;
    virtual Screen::GuestDesktopService& desktop() = 0;
    virtual std::shared_ptr<Screen::ScreenService> screen() = 0;
    virtual std::shared_ptr<Tunnels::TunnelService> tunnels() = 0;
    virtual std::shared_ptr<AmbrelClient::ProjectSyncStore> projectSync() = 0;
};

// The relay link and the account as proxy routing reaches through them. Every member is
// called on the main strand.
class RoutingRelay {
public:
    virtual ~RoutingRelay();

    // The peer hub and the road to the Proxy; none until the relay connection is built.
    virtual std::shared_ptr<AmbrelClient::PeerMessenger> hub() const = 0;
    virtual std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const = 0;
    // The service, the pairings last fetched from it, and this device's identifier once known.
    virtual std::shared_ptr<AmbrelClient::APIClient> api() const = 0;
    virtual std::vector<AmbrelClient::Pairing> pairings() const = 0;
    virtual std::optional<std::string> localDeviceId() const = 0;
    // The devices this computer serves; on a Client the phones of its active pairings.
    virtual std::vector<AmbrelClient::Device> pairedDevices() const = 0;
    // Fetches the pairings, ends what departed devices held and brings the Proxy link up to date.
    virtual asio::awaitable<void> refreshPairings() = 0;
};

// A Client's picture of its Proxy, which the routing keeps as the Proxy reports it, and the
// follow-ups of those reports. Every member is called on the main strand.
class ProxyPicture {
public:
    virtual ~ProxyPicture();

    // Each setter tells observers only of a changed value.
    virtual const std::vector<AmbrelProtocol::SessionSummary>& summaries() const = 0;
    virtual void setSummaries(std::vector<AmbrelProtocol::SessionSummary> summaries) = 0;
    virtual void setRemoteHost(std::optional<AmbrelProtocol::HostInfo> host) = 0;
    // Whether the Proxy's host record is known, which it is only while the Proxy is linked.
    virtual bool hasRemoteHost() const = 0;
    virtual void setUsage(AmbrelProtocol::UsageReport usage) = 0;
    // The error sentence shown to the user; none hides it.
    virtual void setLastError(std::optional<std::string> sentence) = 0;
    // Shows a failure as the sentence the windows may show: the system's own words, else a
    // generic sentence, with the detail logged.
    virtual void setLastFailure(std::exception_ptr failure) = 0;

    // The open chat screen's timeline (nothing when no screen is open), the sync of one of the
    // Proxy's sessions, and the settings of an agent it loads.
    virtual void showLocalTimeline(std::string sessionID, std::vector<AmbrelProtocol::TimelineOp> ops) = 0;
    virtual void updateRemoteSessionSync(AmbrelProtocol::SessionSummary summary) = 0;
    virtual asio::awaitable<void> loadPendingAgentSettings(std::string agent, bool refresh) = 0;
};

// What proxy routing reads of the application and reaches through it, by area. Each part
// outlives the routing.
struct ProxyRoutingModel {
    // One object that plays every part, as a test's stand-in does.
    template <typename Whole>
        requires std::derived_from<Whole, RoutingHost> && std::derived_from<Whole, RoutingRelay>
        && std::derived_from<Whole, ProxyPicture>
    ProxyRoutingModel(Whole& whole)
        : host(whole)
        , relay(whole)
        , picture(whole)
    {
    }
    ProxyRoutingModel(RoutingHost& host, RoutingRelay& relay, ProxyPicture& picture)
        : host(host)
        , relay(relay)
        , picture(picture)
    {
    }

    RoutingHost& host;
    RoutingRelay& relay;
    ProxyPicture& picture;
};

} // namespace Ambrel::Proxy
