#pragma once

#include "AmbrelProtocol/DisplayInfo.hpp"
#include "AmbrelProtocol/InputLease.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace Ambrel::Screen {

// The one lease on this computer's own input: only its holder's events are injected. Every
// member runs on the main strand.
class NativeControlLease {
public:
    virtual ~NativeControlLease() = default;

    // The device that holds the lease; absent when nobody does.
    virtual std::optional<std::string> owner() const = 0;

    // Grants the lease to `peer` for `streamId`: a new epoch, the uptime now and 1 s to live.
    // Absent without the input permissions, or while another requester's lease is still live;
    // the requester's own earlier lease is replaced.
    virtual std::optional<AmbrelProtocol::InputLease> acquire(std::string peer, std::uint32_t streamId) = 0;

    // Injects a batch at `target`. Throws RPCErrorInfo (forbidden, "The control lease ended.
    // Reopen the desktop.") unless `peer` holds the lease for the batch's stream, and the
    // batch's, proof's or injection's error otherwise; any failure also ends the lease.
    virtual void input(
        const AmbrelProtocol::ScreenInputParams& batch, const std::string& peer, AmbrelProtocol::ScreenTarget target)
        = 0;

    // Ends the lease when `peer` holds it, releasing every held key and button.
    virtual void release(const std::string& peer) = 0;

    // Ends the lease whoever holds it, releasing every held key and button.
    virtual void release() = 0;
};

} // namespace Ambrel::Screen
