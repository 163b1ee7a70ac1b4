#pragma once

#include "Ambrel/Host/GuestDesktopBinding.hpp"
#include "Ambrel/Screen/FramePacing.hpp"
#include "AmbrelProtocol/GuestDesktopPacket.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"
#include "Platform/SharedOutcome.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace AmbrelDesktop {
class DesktopChannel;
}

namespace Platform {
class ChildProcess;
}

namespace Ambrel::Screen {

// One live connection to the guest desktop program inside a virtual machine, on behalf of one
// device: a `tart exec -i` child runs a fixed script there that starts the guest and joins the
// command's input and output to its socket. Requests go out as packets and their answers are
// matched by identifier under a time limit; the guest's video is paced per stream towards the
// device and its stream ends are reported in order. A link ends once, for good: it then fails
// its outstanding requests and reports its running streams stopped. Every member runs on the
// strand it was made for (the main strand).
class GuestDesktopLink : public std::enable_shared_from_this<GuestDesktopLink> {
public:
    // Delivers one frame to the device; throws when it cannot, which ends the link.
    using Send = std::function<asio::awaitable<void>(AmbrelProtocol::StreamFrame frame)>;
    // Tells the device that a stream ended.
    using Stopped = std::function<asio::awaitable<void>(std::uint32_t streamId, std::string reason)>;

    struct TimeLimits {
        std::chrono::nanoseconds input = std::chrono::seconds(1);
        std::chrono::nanoseconds other = std::chrono::seconds(20);
    };

    struct Options {
        // A strand cannot be made empty, so it is given first.
        explicit Options(Platform::Strand strand)
            : strand(std::move(strand))
        {
        }
        Platform::Strand strand;
        std::filesystem::path tart;
        Host::GuestDesktopBinding binding;
        Send send;
        Stopped stopped;
        std::shared_ptr<Platform::WaitClock> clock = Platform::bootWaitClock();
        TimeLimits limits{};
    };

    static constexpr std::string_view disconnectedReason
        = "VM desktop disconnected. Check that the component is installed and authorized.";
    static constexpr std::string_view timedOutReason = "VM desktop timed out. Check the component and permissions.";
    static constexpr std::string_view sessionEndedReason = "VM desktop session ended.";
    static constexpr std::size_t maxPendingRequests = 16;

    // Starts the child and the reader. Throws the launch error when tart cannot be started.
    static std::shared_ptr<GuestDesktopLink> start(Options options);
    // Ends the link when it was not ended yet.
    ~GuestDesktopLink();
    GuestDesktopLink(const GuestDesktopLink&) = delete;
    GuestDesktopLink& operator=(const GuestDesktopLink&) = delete;

    // Sends the request and waits for the guest's answer. Throws RPCErrorInfo (unavailable):
    // "VM desktop connection is unavailable." at once on an ended link, with 16 requests
    // outstanding or the identifier outstanding already; the reason of the link's end when it
    // ends meanwhile. A time limit that runs out ends the whole link.
    asio::awaitable<AmbrelProtocol::RPCResponse> request(AmbrelProtocol::RPCRequest request);

    // Ends the link with the reason; later calls do nothing.
    void finish(const std::string& reason);

    // Asks the guest for a keyframe of the stream; a failed send is ignored.
    void requestKeyframe(std::uint32_t streamId);

    const Host::GuestDesktopBinding& binding() const { return binding_; }
    bool closed() const { return closed_; }

    // The script run inside the machine: exit 40 without the guest program, 41 when it cannot
    // be started, 42 when its socket does not appear within 30 checks 0.1 s apart; else the
    // shell becomes `nc -U` on the socket.
    static const std::string& startScript();

private:
    // One paced unit: a keyframe's format, when one came before it, then the frame.
    using Unit = std::vector<AmbrelProtocol::StreamFrame>;
    struct StreamVideo {
        FramePacing<Unit> pacing;
        std::optional<AmbrelProtocol::StreamFrame> format;
    };
    struct StoppedNotices;

    GuestDesktopLink(Options options);
    static asio::awaitable<void> readLoop(
        std::weak_ptr<GuestDesktopLink> weak, std::shared_ptr<AmbrelDesktop::DesktopChannel> channel);
    static asio::awaitable<void> timeLimit(
        std::weak_ptr<GuestDesktopLink> weak, std::shared_ptr<Platform::WaitTimer> timer,
        std::chrono::nanoseconds limit);
    static asio::awaitable<void> deliver(std::weak_ptr<GuestDesktopLink> weak, std::uint32_t streamId, Unit unit);
    static asio::awaitable<void> reap(std::shared_ptr<Platform::ChildProcess> process);
    // False when the packet ended the link.
    bool take(AmbrelProtocol::GuestDesktopPacket packet);
    void answer(AmbrelProtocol::RPCResponse response);
    bool pace(const Foundation::Bytes& video);

    Platform::Strand strand_;
    Host::GuestDesktopBinding binding_;
    Send send_;
    std::shared_ptr<Platform::WaitClock> clock_;
    TimeLimits limits_;
    std::shared_ptr<AmbrelDesktop::DesktopChannel> channel_;
    std::shared_ptr<Platform::ChildProcess> process_;
    std::map<std::string, std::shared_ptr<Platform::SharedOutcome<AmbrelProtocol::RPCResponse>>> pending_;
    std::map<std::string, std::shared_ptr<Platform::WaitTimer>> timeouts_;
    std::set<std::uint32_t> activeStreams_;
    std::map<std::uint32_t, StreamVideo> video_;
    std::shared_ptr<StoppedNotices> notices_;
    bool closed_ = false;
};

} // namespace Ambrel::Screen
