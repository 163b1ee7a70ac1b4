#pragma once

#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace AmbrelProtocol {

// One message between a host and the guest desktop application in a virtual machine, one
// JSON text per line. A sender sets exactly one of request, response, video, stopped and
// keyframe, and reason only with stopped; a reader accepts any subset.
struct GuestDesktopPacket {
    // Host to guest: a device's screen request for the guest to serve.
    std::optional<RPCRequest> request;
    // Guest to host: the answer to a forwarded request.
    std::optional<RPCResponse> response;
    // Guest to host: the binary form of one stream frame.
    std::optional<Foundation::Bytes> video;
    // Guest to host: a stream that ended on the guest; the guest fills in streamId only.
    std::optional<ScreenStreamRef> stopped;
    // With stopped: why the stream ended, for the user.
    std::optional<std::string> reason;
    // Host to guest: the stream whose next frame must be a keyframe.
    std::optional<std::uint32_t> keyframe;

    bool operator==(const GuestDesktopPacket&) const = default;
};

// Reading fails only when a present member has the wrong form; unknown keys are ignored.
void mapping(Foundation::FieldIO& io, GuestDesktopPacket& packet);

} // namespace AmbrelProtocol
