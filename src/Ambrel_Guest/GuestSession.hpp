#pragma once

#include "Ambrel/Screen/FrameSender.hpp"
#include "Ambrel/Screen/InputService.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Screen/X11ScreenService.hpp"
#include "AmbrelDesktop/DesktopChannel.hpp"
#include "AmbrelProtocol/InputLease.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/Async.hpp"
#include "Platform/Uptime.hpp"
#include "Platform/WaitClock.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace AmbrelGuest {

// Serves one host connection of the guest desktop application: the six screen requests through
// this desktop's screen and input services, and the video of the stream the host started.
// Input is taken only for the stream started last, and only under the short control lease
// granted with it; every end of control releases each held key and button. Everything runs on
// the main strand; the screen service runs on its own.
class GuestSession : public std::enable_shared_from_this<GuestSession> {
public:
    // The one viewer inside the guest: every stream of the session belongs to it.
    static constexpr const char* streamOwner = "owner";

    // What the session's screen service is made with: its frame and stream-end callbacks and
    // the first stream identifier it hands out.
    struct ScreenCallbacks {
        Ambrel::Screen::FrameSender::Send send;
        Ambrel::Screen::X11ScreenService::Stopped stopped;
        std::uint32_t firstStreamId = 1;
    };
    using MakeScreen = std::function<std::shared_ptr<Ambrel::Screen::ScreenService>(ScreenCallbacks callbacks)>;

    struct Options {
        std::shared_ptr<AmbrelDesktop::DesktopChannel> channel;
        std::shared_ptr<Ambrel::Screen::InputService> input;
        // Called once, on the first request that needs the screen.
        MakeScreen makeScreen;
        // By default the system's uptime and boot-time timers.
        const Platform::UptimeClock* uptime = nullptr;
        std::shared_ptr<Platform::WaitClock> waitClock;
        std::chrono::nanoseconds watchdogPeriod = std::chrono::milliseconds(50);
        // By default a random one from 1 on.
        std::optional<std::uint32_t> firstStreamId;
    };

    static std::shared_ptr<GuestSession> create(Platform::Strand mainStrand, Options options);
    ~GuestSession();

    // Serves the connection until the host hangs up, the channel fails or the session closes,
    // then stops every stream of the session. Call once, on the main strand.
    asio::awaitable<void> run();

    // Ends the session for good: ends control, releasing every held key and button, and
    // closes the channel. Streams stop when run() ends. Idempotent.
    void close();
    bool isClosed() const { return closed_; }

private:
    struct Watchdog;

    GuestSession(Platform::Strand mainStrand, Options options);
    std::shared_ptr<Ambrel::Screen::ScreenService> screen();
    asio::awaitable<AmbrelProtocol::RPCResponse> answer(AmbrelProtocol::RPCRequest request);
    asio::awaitable<Foundation::JSONValue> handle(AmbrelProtocol::RPCRequest request);
    asio::awaitable<Foundation::JSONValue> list(Foundation::JSONValue params);
    asio::awaitable<Foundation::JSONValue> start(Foundation::JSONValue params);
    asio::awaitable<Foundation::JSONValue> stop(Foundation::JSONValue params);
    asio::awaitable<Foundation::JSONValue> input(Foundation::JSONValue params);
    asio::awaitable<Foundation::JSONValue> snapshot(Foundation::JSONValue params);
    void endControl();
    void sendVideo(const AmbrelProtocol::StreamFrame& frame);
    void streamStopped(std::uint32_t streamId, const std::string& reason);
    void checkLease();
    static asio::awaitable<void> watch(std::weak_ptr<GuestSession> session, std::shared_ptr<Watchdog> watchdog,
        std::chrono::nanoseconds period);

    Platform::Strand strand_;
    Options options_;
    std::optional<AmbrelProtocol::InputLeaseState> lease_;
    std::optional<std::uint32_t> activeStream_;
    std::optional<std::string> streamEpoch_;
    std::shared_ptr<Watchdog> watchdog_;
    bool closed_ = false;
    std::shared_ptr<Ambrel::Screen::ScreenService> screen_;
};

} // namespace AmbrelGuest
