#include "Ambrel/Tunnels/LoopbackStaticSiteServer.hpp"

#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Tunnels/StaticSiteConnection.hpp"
#include "Foundation/UnicodeText.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>

namespace Ambrel::Tunnels {

namespace {

namespace fs = std::filesystem;
using AmbrelProtocol::PortInfo;
using AmbrelProtocol::StaticSiteInfo;
using Platform::noThrow;
using tcp = asio::ip::tcp;

constexpr std::size_t connectionThreadCount = 2;
constexpr std::size_t maxScannedEntries = 4000;
constexpr std::size_t maxPages = 80;
constexpr int maxPageLevels = 5;
constexpr std::array<std::string_view, 7> skippedFolders{
    "node_modules", "venv", ".venv", "Pods", "vendor", "DerivedData", "build"};

// The key of a folder: standardised, links resolved, no trailing separator.
std::string folderKey(const fs::path& folder)
{
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(folder), error);
    if (error)
        resolved = fs::absolute(folder).lexically_normal();
    std::string key = resolved.string();
    while (key.size() > 1 && key.ends_with('/'))
        key.pop_back();
    return key;
}

bool isAtOrInside(const std::string& key, const std::string& folder)
{
    if (key == folder || folder == "/")
        return true;
    return key.starts_with(folder) && key.size() > folder.size() && key[folder.size()] == '/';
}

bool isSkippedFolderName(const std::string& name)
{
    return std::find(skippedFolders.begin(), skippedFolders.end(), name) != skippedFolders.end();
}

} // namespace

struct LoopbackStaticSiteServer::Listener {
    explicit Listener(const Platform::Strand& strand)
        : acceptor(strand)
    {
    }

    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    // Cleared when accepting fails; such a site no longer counts and is started anew.
    bool ready = true;
    // The connections being answered. Their tasks hold it, not the listener, and end on other
    // threads.
    std::shared_ptr<std::atomic<std::size_t>> openConnections = std::make_shared<std::atomic<std::size_t>>(0);
};

LoopbackStaticSiteServer::LoopbackStaticSiteServer(asio::any_io_executor executor, StaticSiteLimits limits)
    : strand_(asio::make_strand(std::move(executor)))
    , limits_(limits)
    , connectionThreads_(std::make_shared<asio::thread_pool>(connectionThreadCount))
{
}

LoopbackStaticSiteServer::~LoopbackStaticSiteServer()
{
    // The accept loops end on the strand once their listeners close; the connections still
    // open are dropped with the threads' pool, which the last loop lets go.
    asio::post(strand_, [listeners = std::move(listeners_)] {
        for (const auto& [key, listener] : listeners) {
            boost::system::error_code ignored;
            listener->acceptor.close(ignored);
        }
    });
    connectionThreads_->stop();
    connectionThreads_->join();
}

asio::awaitable<std::uint16_t> LoopbackStaticSiteServer::port(fs::path folder)
{
    assert(strand_.running_in_this_thread());
    const std::string key = folderKey(folder);
    if (auto found = listeners_.find(key); found != listeners_.end() && found->second->ready)
        co_return found->second->port;

    auto listener = std::make_shared<Listener>(strand_);
    const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), 0};
    listener->acceptor.open(endpoint.protocol());
    listener->acceptor.set_option(tcp::acceptor::reuse_address(true));
    listener->acceptor.bind(endpoint);
    listener->acceptor.listen();
    listener->port = listener->acceptor.local_endpoint().port();
    if (auto old = listeners_.find(key); old != listeners_.end()) {
        boost::system::error_code ignored;
        old->second->acceptor.close(ignored);
    }
    listeners_[key] = listener;
    asio::co_spawn(strand_, acceptLoop(listener, connectionThreads_, fs::path(key), limits_),
        Platform::logFailure(Support::tunnelLogger(), "Static site listener"));
    co_return listener->port;
}

asio::awaitable<void> LoopbackStaticSiteServer::stop(fs::path root)
{
    assert(strand_.running_in_this_thread());
    auto found = listeners_.find(folderKey(root));
    if (found == listeners_.end())
        co_return;
    boost::system::error_code ignored;
    found->second->acceptor.close(ignored);
    listeners_.erase(found);
}

asio::awaitable<bool> LoopbackStaticSiteServer::isServing(std::uint16_t port, fs::path inside)
{
    assert(strand_.running_in_this_thread());
    for (const auto& [key, listener] : readySites(inside)) {
        if (listener->port == port)
            co_return true;
    }
    co_return false;
}

asio::awaitable<std::vector<PortInfo>> LoopbackStaticSiteServer::portInfos(std::optional<fs::path> inside)
{
    assert(strand_.running_in_this_thread());
    std::vector<PortInfo> infos;
    for (const auto& [key, listener] : readySites(inside))
        infos.push_back(PortInfo{listener->port, "Ambrel Static Website", ::getpid(), fs::path(key).filename().string(), true});
    co_return infos;
}

asio::awaitable<std::vector<StaticSiteInfo>> LoopbackStaticSiteServer::sites(
    fs::path folder, std::string projectId, std::string projectName)
{
    assert(strand_.running_in_this_thread());
    const std::string root = folderKey(folder);
    std::vector<StaticSiteInfo> pages;
    std::error_code error;
    fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied, error);
    std::size_t examined = 0;
    for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (++examined > maxScannedEntries || pages.size() >= maxPages)
            break;
        const std::string name = entry->path().filename().string();
        const bool isLink = entry->is_symlink(error);
        const bool isFolder = !isLink && entry->is_directory(error);
        error.clear(); // An entry whose kind cannot be read counts as neither.
        const bool skipped = name.starts_with('.') || isLink || entry.depth() + 1 > maxPageLevels
            || isSkippedFolderName(name);
        if (skipped || isFolder) {
            if (skipped && isFolder)
                entry.disable_recursion_pending();
            continue;
        }
        const std::string extension = Foundation::UnicodeText::lowercased(entry->path().extension().string());
        if (extension != ".html" && extension != ".htm")
            continue;
        const std::string path = folderKey(entry->path());
        if (path.starts_with(root + "/"))
            pages.push_back(StaticSiteInfo{projectId, projectName, path.substr(root.size() + 1)});
    }
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    co_return pages;
}

std::vector<std::pair<std::string, std::shared_ptr<LoopbackStaticSiteServer::Listener>>>
LoopbackStaticSiteServer::readySites(const std::optional<fs::path>& inside) const
{
    const std::optional<std::string> folder = inside ? std::optional(folderKey(*inside)) : std::nullopt;
    std::vector<std::pair<std::string, std::shared_ptr<Listener>>> ready;
    for (const auto& [key, listener] : listeners_) {
        if (listener->ready && (!folder || isAtOrInside(key, *folder)))
            ready.emplace_back(key, listener);
    }
    return ready;
}

asio::awaitable<void> LoopbackStaticSiteServer::acceptLoop(std::shared_ptr<Listener> listener,
    std::shared_ptr<asio::thread_pool> threads, fs::path root, StaticSiteLimits limits)
{
    for (;;) {
        // Each connection on a strand of its own: its steps race their time limits.
        const asio::any_io_executor connectionExecutor = asio::make_strand(threads->get_executor());
        auto [error, socket] = co_await listener->acceptor.async_accept(connectionExecutor, noThrow);
        if (error == asio::error::operation_aborted)
            co_return;
        if (error == asio::error::connection_aborted)
            continue; // The client gave up before it was accepted.
        if (error) {
            listener->ready = false;
            Support::tunnelLogger().warning("static site on :" + std::to_string(listener->port)
                + " stopped accepting: " + error.message());
            co_return;
        }
        const auto open = listener->openConnections;
        if (*open >= limits.connectionsPerSite) {
            asio::co_spawn(connectionExecutor, refuseStaticSiteConnection(std::move(socket), limits),
                Platform::logFailure(Support::tunnelLogger(), "Static site refusal"));
            continue;
        }
        ++*open;
        asio::co_spawn(connectionExecutor, serveStaticSiteConnection(std::move(socket), root, limits),
            [open, logged = Platform::logFailure(Support::tunnelLogger(), "Static site request")](
                std::exception_ptr failure) {
                --*open;
                logged(failure);
            });
    }
}

} // namespace Ambrel::Tunnels
