/*
 * Derives the advertised service name, tunes TCP sockets and completes link options.
 */
#include "AmbrelClient/Lan/LanLinkConfig.hpp"

#include <boost/asio/detail/socket_option.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace AmbrelClient::LanLinkConfig {

namespace {
constexpr int keepAliveIdleSeconds = 5;
using KeepAliveIdle = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
} // namespace

std::string serviceName(const std::string& localDeviceId)
{
    // An identifier shorter than 8 characters is used whole.
    return "Ambrel-" + localDeviceId.substr(0, 8);
}

void applyParameters(boost::asio::ip::tcp::socket& socket)
{
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    socket.set_option(boost::asio::socket_base::keep_alive(true));
    // The idle time takes effect only with keep-alive switched on, as above.
    socket.set_option(KeepAliveIdle(keepAliveIdleSeconds));
}

LanLinkOptions completed(LanLinkOptions options)
{
    // The system clock is not owned here, so the deleter does nothing; a clock the caller set is
    // kept.
    if (!options.uptime)
        options.uptime = std::shared_ptr<const Platform::UptimeClock>(&Platform::systemUptimeClock(), [](const auto*) {});
    return options;
}

} // namespace AmbrelClient::LanLinkConfig
