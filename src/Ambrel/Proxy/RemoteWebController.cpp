/*
 * Drives web previews of services and static sites that run on a Proxy. Each operation first
 * obtains the tunnel manager for the current upstream pairing, rebuilding transport, manager and
 * inbox when the pairing's identifier differs from the stored owner. It then asks the Proxy
 * through the routing object, forwards the remote port on the manager's strand and publishes the
 * outcome in observed fields. Those fields are touched on the main strand, but every co_await lets
 * other work in, so flags are set before the first suspension and the link and maps are read again
 * after it.
 */
#include "Ambrel/Proxy/RemoteWebController.hpp"

#include "Ambrel/Proxy/WebInbox.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"
#include "Platform/ErrorDescription.hpp"
#include "Platform/UserFacingError.hpp"

#include <boost/url/url.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::Proxy {

using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;

namespace {

RPCErrorInfo forwardingUnavailable()
{
    return {RPCErrorInfo::Code::Unavailable, "Proxy disconnected. Local forwarding is unavailable."};
}

// Thrown once a forward was made and then stopped because the link changed under it, whereas the
// error above means that no forward was attempted.
RPCErrorInfo linkChanged()
{
    return {RPCErrorInfo::Code::Unavailable, "Proxy disconnected. No preview was opened."};
}

// http://127.0.0.1:<port> with the preview's path; none for a path that is neither empty nor
// absolute, which a URL with a host cannot carry.
std::optional<std::string> previewURL(std::int64_t localPort, const std::string& path)
{
    if (!path.empty() && path.front() != '/')
        return std::nullopt;
    boost::urls::url url;
    url.set_scheme("http");
    url.set_encoded_host("127.0.0.1");
    url.set_port_number(static_cast<std::uint16_t>(localPort));
    url.set_path(path);
    return std::string(url.buffer());
}

// Takes the routing by value, so the coroutine's frame keeps it alive until the reply arrives.
asio::awaitable<AmbrelProtocol::PortsListResult> listPorts(std::shared_ptr<ProxyRouting> routing)
{
    co_return co_await routing->proxyRequest<AmbrelProtocol::PortsListResult>(RPCMethod::PortsList, AmbrelProtocol::Empty{});
}

} // namespace

// The constructor is private, which std::make_shared cannot reach, hence the plain new. Shared
// ownership is required because the operations call shared_from_this.
std::shared_ptr<RemoteWebController> RemoteWebController::make(
    Platform::Strand main, std::weak_ptr<ProxyRouting> routing, std::shared_ptr<Platform::BrowserOpener> browser)
{
    return std::shared_ptr<RemoteWebController>(
        new RemoteWebController(std::move(main), std::move(routing), std::move(browser)));
}

RemoteWebController::RemoteWebController(
    Platform::Strand main, std::weak_ptr<ProxyRouting> routing, std::shared_ptr<Platform::BrowserOpener> browser)
    : main_(std::move(main))
    , routing_(std::move(routing))
    , browser_(std::move(browser))
{
}

asio::awaitable<std::shared_ptr<Tunnels::TunnelManager>> RemoteWebController::ensureTunnels()
{
    assert(main_.running_in_this_thread());
    // Each pass reads routing and pairing afresh, because both may have changed while the caller
    // waited for another rebuild.
    for (;;) {
        const auto routing = routing_.lock();
        if (!routing || !routing->knowsProxyHost())
            throw forwardingUnavailable();
        const auto pairing = routing->upstreamProxyPairing();
        if (!pairing || !pairing->mac.online)
            throw forwardingUnavailable();
        // An empty owner never equals an identifier, so the first call always goes on to build.
        if (owner_ == pairing->id) {
            if (!tunnels_)
                throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Port forwarding is unavailable.");
            co_return tunnels_;
        }
        if (!rebuilding_) {
            co_await rebuild(pairing->id);
            co_return tunnels_;
        }
        // Only one set of link objects may keep handlers: wait for the rebuild under way, then
        // look again, since the pairing may have changed once more.
        const auto underWay = rebuilding_;
        co_await underWay->wait();
    }
}

// Replaces the link objects for a new pairing. The outcome is published before the first
// suspension, so a caller that arrives during the teardown finds it and waits instead of starting
// a second rebuild.
asio::awaitable<void> RemoteWebController::rebuild(std::string pairingID)
{
    auto outcome = std::make_shared<Platform::SharedOutcome<bool>>(main_);
    rebuilding_ = outcome;
    std::exception_ptr failure;
    try {
        // Forwards are stopped before the transport that carries them is closed, and the observed
        // lists are emptied only after both.
        if (tunnels_)
            co_await Platform::onStrand(tunnels_->strand(), tunnels_->stopAll());
        if (transport_)
            co_await transport_->close();
        mappings.set({});
        siteForwards.set({});
        ports.set({});
        sites.set({});
        auto transport = std::make_shared<ProxyMacTransport>(main_, routing_);
        auto manager = Tunnels::TunnelManager::create(main_.get_inner_executor(), transport);
        // The callback holds a weak pointer, so an inbox that outlives the controller does not
        // keep it alive.
        auto inbox = WebInbox::create(main_.get_inner_executor(), manager,
            [weak = weak_from_this()]() -> asio::awaitable<void> { co_await disconnect(weak); });
        co_await transport->attach(inbox);
        // The members change only after attach has succeeded, and without a suspension in between,
        // so no caller sees the new owner beside the old manager.
        transport_ = std::move(transport);
        tunnels_ = std::move(manager);
        owner_ = std::move(pairingID);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared on success and failure alike, and before the outcome is settled: a woken waiter that
    // loops must not find this finished rebuild and wait on it again.
    rebuilding_.reset();
    if (failure) {
        outcome->fail(failure);
        std::rethrow_exception(failure);
    }
    outcome->succeed(true);
}

// Static and given a weak pointer, because the controller may be gone when the inbox reports the
// loss. The controller is passed to the inner coroutine as a parameter, which is copied into its
// frame, so it stays alive across the move to the main strand.
asio::awaitable<void> RemoteWebController::disconnect(std::weak_ptr<RemoteWebController> weak)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    co_await Platform::onStrand(self->main_, [](std::shared_ptr<RemoteWebController> controller) -> asio::awaitable<void> {
        controller->proxyDisconnected();
        co_return;
    }(self));
}

asio::awaitable<void> RemoteWebController::refresh()
{
    assert(main_.running_in_this_thread());
    // Test and set happen with no suspension between them, so on one strand two refreshes cannot
    // both get past.
    if (loading.get())
        co_return;
    const auto keep = shared_from_this();
    loading.set(true);
    try {
        co_await ensureTunnels();
        if (const auto routing = routing_.lock()) {
            auto listed = co_await listPorts(routing);
            ports.set(std::move(listed.ports));
            // A reply without static sites shows as an empty list.
            sites.set(std::move(listed.staticSites).value_or(std::vector<AmbrelProtocol::StaticSiteInfo>{}));
            error.set(std::nullopt);
        }
    } catch (const std::exception& failure) {
        // A refresh stopped because its page hid leaves the lists as they were, with no error.
        if (!Platform::isCancellation(std::current_exception())) {
            ports.set({});
            error.set(failure.what());
        }
    }
    loading.set(false);
}

// Asks the Proxy for its ports again instead of relying on the published list, which may be stale
// by the time the user picks a port.
asio::awaitable<void> RemoteWebController::open(std::int64_t port)
{
    assert(main_.running_in_this_thread());
    if (opening.get())
        co_return;
    const auto keep = shared_from_this();
    opening.set(port);
    try {
        const auto manager = co_await ensureTunnels();
        if (const auto routing = routing_.lock()) {
            const auto listed = co_await listPorts(routing);
            const bool running = std::any_of(
                listed.ports.begin(), listed.ports.end(), [port](const auto& candidate) { return candidate.port == port; });
            if (!running)
                throw Platform::UserFacingError("Start this service inside your Proxy workspace, then refresh the port list.");
            const std::int64_t local = co_await forward(manager, port);
            auto forwards = mappings.get();
            forwards[port] = local;
            mappings.set(std::move(forwards));
            error.set(std::nullopt);
            browser_->open("http://127.0.0.1:" + std::to_string(local));
        }
    } catch (const std::exception& failure) {
        error.set(failure.what());
    }
    opening.set(std::nullopt);
}

asio::awaitable<void> RemoteWebController::openSite(AmbrelProtocol::StaticSiteInfo site)
{
    assert(main_.running_in_this_thread());
    if (openingSite.get())
        co_return;
    const auto keep = shared_from_this();
    // The identifier is copied first and serves both as the progress marker and as the key of the
    // opened site.
    const std::string id = site.id();
    openingSite.set(id);
    try {
        const auto manager = co_await ensureTunnels();
        if (const auto routing = routing_.lock()) {
            AmbrelProtocol::PreviewStartParams params{site.projectId, site.path, true};
            const auto preview
                = co_await routing->proxyRequest<AmbrelProtocol::PreviewInfo>(RPCMethod::PreviewStart, std::move(params));
            const std::int64_t local = co_await forward(manager, preview.port);
            auto forwards = mappings.get();
            // Recorded under the preview's remote port, the same number kept in SiteForward, so
            // that stopForwarding can clear both maps from one port.
            forwards[preview.port] = local;
            mappings.set(std::move(forwards));
            if (const auto url = previewURL(local, preview.path)) {
                auto sitesOpen = siteForwards.get();
                sitesOpen[id] = SiteForward{preview.port, *url};
                siteForwards.set(std::move(sitesOpen));
                browser_->open(*url);
            }
            error.set(std::nullopt);
        }
    } catch (const std::exception& failure) {
        error.set(failure.what());
    }
    openingSite.set(std::nullopt);
}

// Works on the manager it was handed, not on the member, since a rebuild may have replaced the
// member during the wait; the stop must reach the manager that made the forward.
asio::awaitable<std::int64_t> RemoteWebController::forward(
    std::shared_ptr<Tunnels::TunnelManager> manager, std::int64_t remotePort)
{
    const auto [remote, local] = co_await Platform::onStrand(manager->strand(), manager->forward(remotePort));
    if (isSameLink())
        co_return local;
    co_await Platform::onStrand(manager->strand(), manager->stop(remotePort));
    throw linkChanged();
}

// Compares the present pairing with the owner of the link objects. It does not look at whether the
// Mac is online, only that the Proxy's host is known and the identifier matches.
bool RemoteWebController::isSameLink() const
{
    const auto routing = routing_.lock();
    if (!routing || !routing->knowsProxyHost())
        return false;
    const auto pairing = routing->upstreamProxyPairing();
    return pairing && pairing->id == owner_;
}

// Without a manager there is nothing to stop, and only the records are removed. An unknown port
// leaves both maps unchanged.
asio::awaitable<void> RemoteWebController::stopForwarding(std::int64_t remotePort)
{
    assert(main_.running_in_this_thread());
    const auto keep = shared_from_this();
    if (const auto manager = tunnels_)
        co_await Platform::onStrand(manager->strand(), manager->stop(remotePort));
    auto forwards = mappings.get();
    forwards.erase(remotePort);
    mappings.set(std::move(forwards));
    auto sitesOpen = siteForwards.get();
    // Several sites may share one remote port: stopping 4100 drops each entry whose remotePort is
    // 4100.
    std::erase_if(sitesOpen, [remotePort](const auto& entry) { return entry.second.remotePort == remotePort; });
    siteForwards.set(std::move(sitesOpen));
}

// Leaves owner and manager in place, so ensureTunnels returns the same manager when the pairing
// comes back with the same identifier.
void RemoteWebController::proxyDisconnected()
{
    assert(main_.running_in_this_thread());
    ports.set({});
    sites.set({});
    mappings.set({});
    siteForwards.set({});
    opening.set(std::nullopt);
    openingSite.set(std::nullopt);
    error.set("Proxy disconnected. Port forwarding stopped. Reconnect and open the preview again.");
}

} // namespace Ambrel::Proxy
