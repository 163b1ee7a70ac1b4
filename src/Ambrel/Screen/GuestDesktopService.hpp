#pragma once

#include "Ambrel/Host/GuestDesktopBinding.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace Ambrel::Screen {

// The links into virtual machine desktops that serve the screen requests of devices bound to
// one. Every member runs on the main strand.
class GuestDesktopService {
public:
    virtual ~GuestDesktopService() = default;

    // Sends a screen request over the device's link to `binding` and answers the guest's
    // response unchanged. "screen.stop", "screen.input" and "screen.focus" need the link open
    // already, else RPCErrorInfo (unavailable, "VM desktop disconnected. Reopen the desktop.");
    // the other screen requests open it or reuse it. Throws the link's error.
    virtual asio::awaitable<AmbrelProtocol::RPCResponse> handle(
        AmbrelProtocol::RPCRequest request, std::string deviceID, Host::GuestDesktopBinding binding)
        = 0;

    // Cancels the device's pending link and ends its open one; nothing when it has none.
    virtual void closeLink(const std::string& deviceID) = 0;

    // Asks the guest of the device's live link, when it still fits the device's policy, for a
    // keyframe of the stream; nothing otherwise. A failed send is ignored.
    virtual void requestKeyframe(std::uint32_t streamId, const std::string& deviceID) = 0;

    // Ends each link whose device's current policy no longer binds that desktop with screen
    // viewing allowed.
    virtual void reconcileLinks() = 0;

    // Closes every device's opening and link, as when this computer leaves the relay.
    virtual void stopAll() = 0;
};

} // namespace Ambrel::Screen
