#pragma once

#include "AmbrelProtocol/PortInfo.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Support {

// The local TCP servers a device may open tunnels and previews to: listening sockets bound to
// loopback or to all interfaces, without system services, common databases and this process.
// With a folder, only the ports whose processes all have their working folder inside it.
// Every port is probed with an HTTP HEAD request on 127.0.0.1. Ascending by port, one record
// per port. Never throws: a failure gives fewer ports or none (a missing lsof is logged).
asio::awaitable<std::vector<AmbrelProtocol::PortInfo>> listeningPorts(std::optional<std::filesystem::path> folder = std::nullopt);

// The same, limited to the ports whose first accepted socket belongs to one of `processes`: only
// those are probed, so servers of other programs are left alone.
asio::awaitable<std::vector<AmbrelProtocol::PortInfo>> listeningPortsOf(std::set<std::int64_t> processes);

// What a HEAD request to 127.0.0.1 on a port brought back within 1.2 seconds.
struct HTTPProbe {
    // Any HTTP response came back, whatever its status.
    bool answered = false;
    std::optional<std::string> poweredByHeader;
    std::optional<std::string> serverHeader;
    bool operator==(const HTTPProbe&) const = default;
};

asio::awaitable<HTTPProbe> probeHTTP(std::uint16_t port);

// The listening sockets that lsof's field output ("-F pcn") names. Every accepted socket
// counts its process in `pidsByPort`; `ports` holds the first accepted socket of each port
// whose process is neither excluded by name nor `ownPid`. Lines that fit no rule are skipped.
struct ListeningSockets {
    std::map<std::int64_t, AmbrelProtocol::PortInfo> ports;
    std::map<std::int64_t, std::set<std::int64_t>> pidsByPort;
};
ListeningSockets parseListeningSockets(std::string_view lsofOutput, std::int64_t ownPid);

// The processes whose working folder, as lsof's field output ("-F pn" of "-d cwd") gives it,
// is `root` or lies below it. `root` is already canonical; "/" qualifies no process.
std::set<std::int64_t> processesInFolder(std::string_view lsofOutput, const std::filesystem::path& root);

} // namespace Ambrel::Support
