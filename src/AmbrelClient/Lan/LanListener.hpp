#pragma once

#include "AmbrelClient/Lan/Discovery.hpp"
#include "AmbrelClient/Lan/LanSocket.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace AmbrelClient {

// Accepts direct LAN connections on a port the system chooses and, when asked, advertises it
// as "Ambrel-" and the first 8 characters of the device identifier, with the TXT "id". Each
// connection reaches onConnection unstarted, on a strand of its own. When accepting or the
// advertisement fails, the listener cancels itself and calls onFailure once. It runs until
// cancelled; releasing it does not stop it.
class LanListener : public std::enable_shared_from_this<LanListener> {
public:
    using ConnectionHandler = std::function<void(std::shared_ptr<LanSocket>)>;
    using FailureHandler = std::function<void()>;

    struct Settings {
        std::string localDeviceId;
        bool advertise = true;
        // The address to listen on; every interface by default.
        std::string address = "0.0.0.0";
        std::shared_ptr<Discovery> discovery;
    };

    // Throws the platform's error when the port cannot be opened.
    static std::shared_ptr<LanListener> make(
        asio::any_io_executor executor, Settings settings, ConnectionHandler onConnection, FailureHandler onFailure);
    LanListener(const LanListener&) = delete;
    LanListener& operator=(const LanListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Stops accepting and advertising, from any thread.
    void cancel();

private:
    LanListener(asio::any_io_executor executor, Settings settings, ConnectionHandler onConnection, FailureHandler onFailure);
    void start();
    asio::awaitable<void> acceptLoop();
    void fail();

    asio::any_io_executor executor_;
    Platform::Strand strand_;
    const Settings settings_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    const ConnectionHandler onConnection_;
    const FailureHandler onFailure_;
    std::mutex mutex_; // Guards the advertisement and the end.
    std::unique_ptr<Discovery::Activity> advertisement_;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace AmbrelClient
