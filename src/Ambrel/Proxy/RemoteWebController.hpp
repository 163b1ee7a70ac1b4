#pragma once

#include "Ambrel/Proxy/ProxyMacTransport.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Support/Observed.hpp"
#include "Ambrel/Tunnels/TunnelManager.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/PortInfo.hpp"
#include "Platform/Async.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/SharedOutcome.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Proxy {

// The web preview of a Client working through a Proxy: lists the Proxy's listening ports and
// static sites, forwards a chosen Proxy port to a listener on this computer's 127.0.0.1 and
// opens it in the browser. The forwards last until they are stopped, until the Proxy goes or
// until the upstream pairing changes, which rebuilds the transport, tunnel manager and inbox
// that carry them.
//
// Lives on the main strand: every member is called there. No operation throws; each reports
// its failure in `error`. Its tasks keep it alive while they run.
class RemoteWebController : public std::enable_shared_from_this<RemoteWebController> {
public:
    // A static site opened through a forward.
    struct SiteForward {
        std::int64_t remotePort = 0;
        std::string url;
        bool operator==(const SiteForward&) const = default;
    };

    // `routing` is the application's, which lives on `main`; when it is gone the model is.
    static std::shared_ptr<RemoteWebController> make(
        Platform::Strand main, std::weak_ptr<ProxyRouting> routing, std::shared_ptr<Platform::BrowserOpener> browser);
    RemoteWebController(const RemoteWebController&) = delete;
    RemoteWebController& operator=(const RemoteWebController&) = delete;

    // The Proxy's ports from the last successful refresh, and its static sites.
    Support::Observed<std::vector<AmbrelProtocol::PortInfo>> ports;
    Support::Observed<std::vector<AmbrelProtocol::StaticSiteInfo>> sites;
    // Proxy port to the local port that forwards it.
    Support::Observed<std::map<std::int64_t, std::int64_t>> mappings;
    // By site identifier.
    Support::Observed<std::map<std::string, SiteForward>> siteForwards;
    Support::Observed<std::optional<std::string>> openingSite;
    Support::Observed<bool> loading{false};
    Support::Observed<std::optional<std::int64_t>> opening;
    Support::Observed<std::optional<std::string>> error;

    // Loads the Proxy's ports and sites; nothing while a refresh runs. A failure empties the
    // ports and keeps the sites.
    asio::awaitable<void> refresh();
    // Forwards the Proxy port, when the Proxy still lists it, and opens its local address;
    // nothing while another port opens.
    asio::awaitable<void> open(std::int64_t port);
    // Starts the site's static preview on the Proxy, forwards it and opens the page; nothing
    // while another site opens.
    asio::awaitable<void> openSite(AmbrelProtocol::StaticSiteInfo site);
    // Ends the forward of the Proxy port and forgets every site served through it.
    asio::awaitable<void> stopForwarding(std::int64_t remotePort);

    // The tunnel manager of the current upstream pairing, building the link objects when the
    // pairing changed; one rebuild runs at a time and later callers wait for it. Throws
    // RPCErrorInfo (unavailable) without a linked, online Proxy.
    asio::awaitable<std::shared_ptr<Tunnels::TunnelManager>> ensureTunnels();
    // The Proxy link dropped: lists and forwards are emptied and the error says so; the link
    // objects stay for the Proxy's return under the same pairing.
    void proxyDisconnected();

    // The link objects, for checks.
    const std::shared_ptr<ProxyMacTransport>& transport() const { return transport_; }
    const std::shared_ptr<Tunnels::TunnelManager>& tunnels() const { return tunnels_; }
    const std::optional<std::string>& owner() const { return owner_; }

private:
    RemoteWebController(
        Platform::Strand main, std::weak_ptr<ProxyRouting> routing, std::shared_ptr<Platform::BrowserOpener> browser);

    asio::awaitable<void> rebuild(std::string pairingID);
    // The local port of the forward, once the link is checked again: a link that changed
    // meanwhile stops the new forward and throws.
    asio::awaitable<std::int64_t> forward(std::shared_ptr<Tunnels::TunnelManager> manager, std::int64_t remotePort);
    bool isSameLink() const;
    static asio::awaitable<void> disconnect(std::weak_ptr<RemoteWebController> weak);

    Platform::Strand main_;
    std::weak_ptr<ProxyRouting> routing_;
    std::shared_ptr<Platform::BrowserOpener> browser_;
    std::shared_ptr<ProxyMacTransport> transport_;
    std::shared_ptr<Tunnels::TunnelManager> tunnels_;
    // The upstream pairing the link objects serve.
    std::optional<std::string> owner_;
    // The rebuild under way, which other callers wait for.
    std::shared_ptr<Platform::SharedOutcome<bool>> rebuilding_;
};

} // namespace Ambrel::Proxy
