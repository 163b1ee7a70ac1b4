#pragma once

#include "Ambrel/Tunnels/StaticSiteConnection.hpp"
#include "Ambrel/Tunnels/StaticSiteServer.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <map>
#include <memory>

namespace Ambrel::Tunnels {

// The static site server over TCP listeners on 127.0.0.1, each on a port the system picks.
// Connections are answered several at once, one request each, on threads of the server's own
// that its sites share and nothing else uses: a file system that blocks a request's file work
// holds up static sites only. Listeners live until stop() for their folder or the server's end,
// which closes them, cuts the open connections short and joins the threads. Never destroyed on
// one of those threads: no connection holds the server.
class LoopbackStaticSiteServer final : public StaticSiteServer {
public:
    explicit LoopbackStaticSiteServer(asio::any_io_executor executor, StaticSiteLimits limits = {});
    ~LoopbackStaticSiteServer() override;
    LoopbackStaticSiteServer(const LoopbackStaticSiteServer&) = delete;
    LoopbackStaticSiteServer& operator=(const LoopbackStaticSiteServer&) = delete;

    const Platform::Strand& strand() const override { return strand_; }

    asio::awaitable<std::uint16_t> port(std::filesystem::path folder) override;
    asio::awaitable<void> stop(std::filesystem::path root) override;
    asio::awaitable<bool> isServing(std::uint16_t port, std::filesystem::path inside) override;
    asio::awaitable<std::vector<AmbrelProtocol::PortInfo>> portInfos(
        std::optional<std::filesystem::path> inside) override;
    asio::awaitable<std::vector<AmbrelProtocol::StaticSiteInfo>> sites(
        std::filesystem::path folder, std::string projectId, std::string projectName) override;

private:
    struct Listener;

    // Serves each accepted connection on its own task on `threads` until the listener is closed
    // or fails.
    static asio::awaitable<void> acceptLoop(std::shared_ptr<Listener> listener,
        std::shared_ptr<asio::thread_pool> threads, std::filesystem::path root, StaticSiteLimits limits);

    // The sites of `inside` and the folders below it, or all of them; only those still
    // accepting.
    std::vector<std::pair<std::string, std::shared_ptr<Listener>>> readySites(
        const std::optional<std::filesystem::path>& inside) const;

    Platform::Strand strand_;
    StaticSiteLimits limits_;
    // By the folder's standardised path with links resolved.
    std::map<std::string, std::shared_ptr<Listener>> listeners_;
    // Shared with the accept loops, whose next connection may still land on it as the server
    // ends; joined by the server.
    std::shared_ptr<asio::thread_pool> connectionThreads_;
};

} // namespace Ambrel::Tunnels
