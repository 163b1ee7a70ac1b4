#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace Ambrel::Tunnels {

// Answers the one HTTP/1.1 request of an accepted connection from the site folder `root`
// (standardised, links resolved), then closes it. Only GET and HEAD, only with a Host of this
// computer's loopback names; no file outside the folder, hidden or in a dependency folder is
// served. A head over 64 KiB, or a connection that ends before its head does, gets no answer.
asio::awaitable<void> serveStaticSiteConnection(asio::ip::tcp::socket socket, std::filesystem::path root);

// The MIME type of a served file by its extension; text types name their UTF-8 charset.
std::string staticSiteContentType(const std::filesystem::path& file);

} // namespace Ambrel::Tunnels
