#pragma once

#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/PortInfo.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Tunnels {

// Loopback HTTP servers of static folders, one listener per folder. Runs on `strand()`.
class StaticSiteServer {
public:
    virtual ~StaticSiteServer() = default;

    virtual const Platform::Strand& strand() const = 0;

    // The port that serves `folder`, starting a listener when none does. Throws the
    // listener's error.
    virtual asio::awaitable<std::uint16_t> port(std::filesystem::path folder) = 0;

    // Cancels the listener of `root` (standardised, links resolved); nothing when none.
    virtual asio::awaitable<void> stop(std::filesystem::path root) = 0;

    // Whether a ready listener on `port` serves `inside` or a folder below it.
    virtual asio::awaitable<bool> isServing(std::uint16_t port, std::filesystem::path inside) = 0;

    // One entry for each ready listener, only those serving `inside` or below when given:
    // process "Ambrel Static Website", this process's id, the folder's name as label, HTTP.
    virtual asio::awaitable<std::vector<AmbrelProtocol::PortInfo>> portInfos(
        std::optional<std::filesystem::path> inside)
        = 0;

    // The HTML pages of a project folder, hidden entries skipped, sorted; the walk stops after
    // 4,000 entries or 80 pages.
    virtual asio::awaitable<std::vector<AmbrelProtocol::StaticSiteInfo>> sites(
        std::filesystem::path folder, std::string projectId, std::string projectName)
        = 0;
};

} // namespace Ambrel::Tunnels
