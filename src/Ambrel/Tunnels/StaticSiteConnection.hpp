#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace Ambrel::Tunnels {

// How long a static site connection may wait on its client, and how many connections one
// site serves at once.
struct StaticSiteLimits {
    // How long the request head may take to arrive whole.
    std::chrono::milliseconds headDeadline{30000};
    // How long the answer may wait on a client that takes none of it. A connection carries one
    // request, so there is no wait between requests.
    std::chrono::milliseconds idleLimit{30000};
    // Connections one site serves at once; the excess is refused with 503.
    std::size_t connectionsPerSite = 32;
};

// Answers the one HTTP/1.1 request of an accepted connection from the site folder `root`
// (standardised, links resolved), then closes it. Only GET and HEAD, only with a Host of this
// computer's loopback names; no file outside the folder, hidden or in a dependency folder is
// served, and only regular files and folders are opened, never waiting on one. A head over
// 64 KiB, or a connection that ends before its head does, gets no answer; one whose head or
// answer waits past its limit is reset. Runs on the socket's executor, which must be a strand,
// and does its file work there: it may block on a slow file system.
asio::awaitable<void> serveStaticSiteConnection(
    asio::ip::tcp::socket socket, std::filesystem::path root, StaticSiteLimits limits);

// Answers a connection over its site's limit with 503 without reading it, then closes it.
asio::awaitable<void> refuseStaticSiteConnection(asio::ip::tcp::socket socket, StaticSiteLimits limits);

// The MIME type of a served file by its extension; text types name their UTF-8 charset.
std::string staticSiteContentType(const std::filesystem::path& file);

} // namespace Ambrel::Tunnels
