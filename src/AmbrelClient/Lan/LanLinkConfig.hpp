#pragma once

#include "Platform/Uptime.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace AmbrelClient {

// The intervals and clocks of direct LAN links; tests set their own.
struct LanLinkOptions {
    using Duration = std::chrono::nanoseconds;
    // From the start of a handshake, connecting included, to its end.
    Duration handshakeTimeout = std::chrono::seconds(5);
    Duration connectTimeout = std::chrono::seconds(5);
    Duration heartbeatPeriod = std::chrono::seconds(2);
    // A link that has heard nothing for this long is no longer used.
    Duration silence = std::chrono::seconds(7);
    std::shared_ptr<Platform::WaitClock> clock = Platform::bootWaitClock();
    // Monotonic time for the silence rule; the system's when absent.
    std::shared_ptr<const Platform::UptimeClock> uptime;
};

// The fixed settings of direct LAN links.
namespace LanLinkConfig {

inline constexpr const char* serviceType = "_ambrel._tcp";
inline constexpr const char* txtIdKey = "id";
// Records of a peer that has not yet proven its pairing.
inline constexpr std::size_t handshakeRecordLimit = 4096;
inline constexpr std::size_t recordLimit = 8388608;
// The record limit less what sealing adds.
inline constexpr std::size_t largestPlaintext = 8388584;
inline constexpr std::uint8_t dataRecord = 0x01;
inline constexpr std::uint8_t heartbeatRecord = 0x02;

// "Ambrel-" and the first 8 characters of the device identifier.
std::string serviceName(const std::string& localDeviceId);

// The TCP settings of every LAN connection, accepted or dialled: no delay, and keep-alive probes
// after 5 s of idleness.
void applyParameters(boost::asio::ip::tcp::socket& socket);

// The options with the system's clock filled in.
LanLinkOptions completed(LanLinkOptions options);

} // namespace LanLinkConfig

} // namespace AmbrelClient
