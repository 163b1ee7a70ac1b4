#pragma once

#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Host/DevicePolicy.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Screen/GuestDesktopLink.hpp"
#include "Ambrel/Screen/GuestDesktopService.hpp"
#include "Platform/SharedOutcome.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Ambrel::Screen {

// The guest desktop service over Tart: at most one link per device, opened on demand after
// the runtime's guest check, each VM kept to one device. The device's policy is checked before
// and after every request against the configuration of that moment; a failed check closes the
// device's link. Devices see the binding's desktop identifier in listings and no input lease
// when they may only watch. Every member runs on the main strand.
class TartGuestDesktopService final : public GuestDesktopService,
                                      public std::enable_shared_from_this<TartGuestDesktopService> {
public:
    // Delivers one video frame to the device; throws when it cannot.
    using Send = std::function<asio::awaitable<void>(std::string deviceID, AmbrelProtocol::StreamFrame frame)>;
    // Tells the device that one of its streams ended, and why.
    using Stopped
        = std::function<asio::awaitable<void>(std::string deviceID, std::uint32_t streamId, std::string reason)>;

    struct Options {
        // A strand cannot be made empty, so it is given first.
        explicit Options(Platform::Strand mainStrand)
            : mainStrand(std::move(mainStrand))
        {
        }
        Platform::Strand mainStrand;
        std::shared_ptr<Host::HostStore::Snapshot> config;
        Send send;
        Stopped stopped;
        std::shared_ptr<const Execution::TartDesktopRuntime> runtime;
        std::shared_ptr<Platform::WaitClock> clock = Platform::bootWaitClock();
        GuestDesktopLink::TimeLimits limits{};
    };

    static std::shared_ptr<TartGuestDesktopService> create(Options options);

    asio::awaitable<AmbrelProtocol::RPCResponse> handle(
        AmbrelProtocol::RPCRequest request, std::string deviceID, Host::GuestDesktopBinding binding) override;
    void closeLink(const std::string& deviceID) override;
    void requestKeyframe(std::uint32_t streamId, const std::string& deviceID) override;
    void reconcileLinks() override;
    void stopAll() override;

private:
    using LinkOutcome = Platform::SharedOutcome<std::shared_ptr<GuestDesktopLink>>;
    struct Opening {
        std::string id;
        std::shared_ptr<LinkOutcome> outcome;
        // Set when the opening was closed or replaced; it stops after its current step.
        std::shared_ptr<bool> cancelled;
    };

    explicit TartGuestDesktopService(Options options);
    Host::DevicePolicy policy(const std::string& deviceID) const;
    // Throws RPCErrorInfo (forbidden) after closing the device's link when the binding or the
    // method is no longer allowed, or another device's policy names the same VM.
    void validate(
        const std::string& deviceID, const Host::GuestDesktopBinding& binding, AmbrelProtocol::RPCMethod method);
    asio::awaitable<std::shared_ptr<GuestDesktopLink>> link(std::string deviceID, Host::GuestDesktopBinding binding);
    static asio::awaitable<void> open(std::weak_ptr<TartGuestDesktopService> weak, std::string deviceID,
        Host::GuestDesktopBinding binding, Opening opening);
    std::shared_ptr<GuestDesktopLink> startLink(const std::string& deviceID, const Host::GuestDesktopBinding& binding);
    AmbrelProtocol::RPCResponse rewritten(AmbrelProtocol::RPCResponse response, const std::string& deviceID,
        const Host::GuestDesktopBinding& binding, AmbrelProtocol::RPCMethod method) const;
    static asio::awaitable<void> forward(std::weak_ptr<TartGuestDesktopService> weak, std::string deviceID,
        Host::GuestDesktopBinding binding, AmbrelProtocol::StreamFrame frame);
    static asio::awaitable<void> tellStopped(
        std::weak_ptr<TartGuestDesktopService> weak, std::string deviceID, std::uint32_t streamId, std::string reason);

    Options options_;
    std::map<std::string, std::shared_ptr<GuestDesktopLink>> links_;
    std::map<std::string, Opening> openings_;
};

} // namespace Ambrel::Screen
