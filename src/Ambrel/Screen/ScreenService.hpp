#pragma once

#include "AmbrelProtocol/DisplayInfo.hpp"
#include "AmbrelProtocol/ScreenRequests.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace Ambrel::Screen {

// The capture streams of this computer's own screen, each owned by the requester that started
// it. Its asynchronous members run on `strand()`; callers elsewhere reach them through onStrand.
class ScreenService {
public:
    virtual ~ScreenService() = default;

    virtual const Platform::Strand& strand() const = 0;

    // Whether the screen may be captured; false while local execution is disabled.
    virtual bool hasScreenCapturePermission() const = 0;
    // Asks the user to let the screen be captured, without waiting for the answer. A display
    // server that grants capture to each of its clients has nothing to ask: the default.
    virtual void requestScreenCapturePermission() {}

    // The displays and windows with thumbnails `thumbnailWidth` wide. Throws RPCErrorInfo:
    // unavailable while local execution is disabled or the console is locked, forbidden without
    // the capture permission.
    virtual asio::awaitable<AmbrelProtocol::ScreenListResult> list(std::int64_t thumbnailWidth) = 0;

    // Starts a stream owned by `peer` and answers it without an input lease. On failure no
    // stream exists.
    virtual asio::awaitable<AmbrelProtocol::ScreenStartResult> start(
        std::string peer, AmbrelProtocol::ScreenStartParams params) = 0;

    // The target of the stream `streamId` when `peer` owns it; absent otherwise.
    virtual asio::awaitable<std::optional<AmbrelProtocol::ScreenTarget>> streamTarget(
        std::uint32_t streamId, std::string peer) = 0;

    // Asks the encoder of the stream `streamId` for a keyframe when `peer` owns it; nothing
    // otherwise.
    virtual asio::awaitable<void> requestKeyframe(std::uint32_t streamId, std::string peer) = 0;

    // Ends the stream (nothing when absent) with its capture and encoder; only with `notify`
    // is the stream-stopped callback told `reason`.
    virtual asio::awaitable<void> stop(std::uint32_t streamId, std::string reason, bool notify) = 0;

    // Ends every stream `peer` owns, each with reason "stopped" and without notice.
    virtual asio::awaitable<void> stopStreams(std::string peer) = 0;

    // One JPEG picture of the target whose longer side is at most `maxSize`, as base64 text with
    // its size. Throws RPCErrorInfo (internal) when the picture cannot be encoded.
    virtual asio::awaitable<AmbrelProtocol::ScreenSnapshotResult> snapshot(
        AmbrelProtocol::ScreenTarget target, std::int64_t maxSize) = 0;
};

} // namespace Ambrel::Screen
