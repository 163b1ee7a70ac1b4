#pragma once

#include "AmbrelProtocol/DisplayInfo.hpp"
#include "AmbrelProtocol/InputEvent.hpp"
#include "AmbrelProtocol/InputLease.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Parameters and results of the remote desktop requests. `desktopID` names the VM desktop
// binding of the requesting device and is absent for the Mac's own screen; it is the last field
// so that positional initialisation follows the records' constructors.
namespace AmbrelProtocol {

// "screen.list".
struct ScreenListParams {
    std::int64_t thumbnailWidth = 0;

    // The width the host draws thumbnails for: 120 to 640.
    std::int64_t boundedThumbnailWidth() const;
    bool operator==(const ScreenListParams&) const = default;
};

struct ScreenListResult {
    std::vector<DisplayInfo> displays;
    std::vector<WindowInfo> windows;
    std::optional<std::string> desktopID;
    bool operator==(const ScreenListResult&) const = default;
};

// "screen.start".
struct ScreenStartParams {
    ScreenTarget target;
    std::int64_t maxFps = 0;
    // The longest side of the video wanted, in pixels.
    std::int64_t maxSize = 0;
    // 0 to 1; chooses the bit rate when `bitrateKbps` is absent.
    double quality = 0;
    std::optional<std::int64_t> bitrateKbps;
    std::optional<std::string> desktopID;
    bool operator==(const ScreenStartParams&) const = default;
};

struct ScreenStartResult {
    std::uint32_t streamId = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string codec;
    // Absent when the requester may only watch.
    std::optional<InputLease> inputLease;
    // Names one start of a VM desktop stream; absent for the Mac's own screen.
    std::optional<std::string> streamEpoch;
    bool operator==(const ScreenStartResult&) const = default;
};

// "screen.stop", and the stream a guest desktop reports as stopped.
struct ScreenStreamRef {
    std::uint32_t streamId = 0;
    std::optional<std::string> desktopID;
    std::optional<std::string> streamEpoch;
    bool operator==(const ScreenStreamRef&) const = default;
};

// "screen.focus", which hosts always refuse.
struct ScreenFocusParams {
    std::uint32_t windowId = 0;
    std::optional<std::string> desktopID;
    bool operator==(const ScreenFocusParams&) const = default;
};

// "screen.input".
struct ScreenInputParams {
    std::uint32_t streamId = 0;
    std::vector<InputEvent> events;
    // Absent: no proof, and the host refuses the batch.
    std::optional<InputLeaseProof> lease;
    std::optional<std::string> desktopID;
    bool operator==(const ScreenInputParams&) const = default;
};

// "screen.snapshot".
struct ScreenSnapshotParams {
    ScreenTarget target;
    // The longest side wanted, in points; the picture has two pixels per point.
    std::int64_t maxSize = 0;
    std::optional<std::string> desktopID;
    bool operator==(const ScreenSnapshotParams&) const = default;
};

struct ScreenSnapshotResult {
    // A JPEG file as standard base64 text.
    std::string image;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const ScreenSnapshotResult&) const = default;
};

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The video of a target of `width` x `height` points: its longest side aims at `maxSize`
// bounded to 320...4096, the target is enlarged at most twofold, and each side is even and at
// least 64. A size that is not finite gives 64 x 64.
PixelSize screenVideoSize(double width, double height, std::int64_t maxSize);

// Frames per second: 1 to 60.
std::int64_t screenFrameRate(std::int64_t maxFps);

// Bits per second: `bitrateKbps` bounded to 300...20000 kbit/s, or without it a rate that grows
// with quality, size and frame rate, bounded to 400,000...12,000,000.
std::int64_t screenBitRate(std::optional<std::int64_t> bitrateKbps, double quality, PixelSize video,
    std::int64_t frameRate);

// The picture of a target of `width` x `height` points: two pixels per point, reduced so that
// the longest side is at most `maxSize` points and never enlarged; each side even and at least
// 2. A negative `maxSize` counts as 0.
PixelSize screenSnapshotSize(double width, double height, std::int64_t maxSize);

// The stream identifier after `last`: identifiers count from 1 and wrap to 1, never 0.
std::uint32_t nextStreamId(std::uint32_t last);

// The answer to every "screen.focus" on the Mac's own screen.
RPCErrorInfo screenFocusRefusal();

void mapping(Foundation::FieldIO& io, ScreenListParams& params);
void mapping(Foundation::FieldIO& io, ScreenListResult& result);
void mapping(Foundation::FieldIO& io, ScreenStartParams& params);
void mapping(Foundation::FieldIO& io, ScreenStartResult& result);
void mapping(Foundation::FieldIO& io, ScreenStreamRef& stream);
void mapping(Foundation::FieldIO& io, ScreenFocusParams& params);
void mapping(Foundation::FieldIO& io, ScreenInputParams& params);
void mapping(Foundation::FieldIO& io, ScreenSnapshotParams& params);
void mapping(Foundation::FieldIO& io, ScreenSnapshotResult& result);

} // namespace AmbrelProtocol
