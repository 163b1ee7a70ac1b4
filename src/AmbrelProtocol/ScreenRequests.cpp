/*
 * Computes the sizes, frame rate and bit rate of remote desktop streams and snapshots, and maps
 * the screen requests to their wire keys. The mappings carry numbers as requested; limits apply
 * only when a caller passes them through the bounding functions. Both size functions choose one
 * scale for the two sides, then leave rounding and minimums to evenPixels.
 */
#include "AmbrelProtocol/ScreenRequests.hpp"

#include "Foundation/FieldIO.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace AmbrelProtocol {

namespace {

constexpr std::int64_t minThumbnailWidth = 120;
constexpr std::int64_t maxThumbnailWidth = 640;
constexpr std::int64_t minVideoBound = 320;
constexpr std::int64_t maxVideoBound = 4096;
constexpr double maxVideoScale = 2.0;
constexpr std::int64_t minVideoSide = 64;
constexpr std::int64_t minFrameRate = 1;
constexpr std::int64_t maxFrameRate = 60;
constexpr std::int64_t minBitrateKbps = 300;
constexpr std::int64_t maxBitrateKbps = 20'000;
constexpr double minQualityBitRate = 400'000;
constexpr double maxQualityBitRate = 12'000'000;
constexpr double snapshotPixelsPerPoint = 2.0;
constexpr std::int64_t minSnapshotSide = 2;
// Far above any real picture; keeps the conversion of a huge side defined.
constexpr double maxPixelSide = 1 << 30;

// `value` cut to whole pixels, rounded down to an even number and raised to `minimum`. A value
// that is not a number or is negative gives `minimum`.
std::int64_t evenPixels(double value, std::int64_t minimum)
{
    // Written as a negation so that NaN, which fails every comparison, is caught too; converting
    // it to an integer would be undefined.
    if (!(value >= 0))
        return minimum;
    const auto whole = static_cast<std::int64_t>(std::trunc(std::min(value, maxPixelSide)));
    // For example 1081.7 becomes 1081 and then 1080.
    return std::max(whole - whole % 2, minimum);
}

PixelSize scaledSize(double width, double height, double scale, std::int64_t minimum)
{
    return {evenPixels(width * scale, minimum), evenPixels(height * scale, minimum)};
}

} // namespace

std::int64_t ScreenListParams::boundedThumbnailWidth() const
{
    return std::clamp(thumbnailWidth, minThumbnailWidth, maxThumbnailWidth);
}

PixelSize screenVideoSize(double width, double height, std::int64_t maxSize)
{
    const double bound = static_cast<double>(std::clamp(maxSize, minVideoBound, maxVideoBound));
    // 2560 x 1440 with a bound of 1280 gives scale 0.5 and 1280 x 720; 400 x 300 with a bound of
    // 1920 would need 4.8, is held to 2 and gives 800 x 600. An infinite side makes the scale 0,
    // and infinity times 0 is NaN, so both sides fall to 64.
    const double scale = std::min(bound / std::max(width, height), maxVideoScale);
    return scaledSize(width, height, scale, minVideoSide);
}

std::int64_t screenFrameRate(std::int64_t maxFps)
{
    return std::clamp(maxFps, minFrameRate, maxFrameRate);
}

std::int64_t screenBitRate(std::optional<std::int64_t> bitrateKbps, double quality, PixelSize video,
    std::int64_t frameRate)
{
    // Bounded before the multiplication, so a huge request cannot overflow: 100 becomes 300 and
    // returns 300,000. Quality, size and frame rate play no part in this branch.
    if (bitrateKbps)
        return std::clamp(*bitrateKbps, minBitrateKbps, maxBitrateKbps) * 1000;
    // Bits per pixel run from 0.04 at quality 0 to 0.2 at quality 1. Quality 0.5 at 1280 x 720 and
    // 30 frames gives about 3.3 million; quality 1 at 1920 x 1080 and 60 frames gives about 24.9
    // million and is cut to 12 million.
    const double rate = (0.16 * quality + 0.04) * static_cast<double>(video.width)
        * static_cast<double>(video.height) * static_cast<double>(frameRate);
    // std::clamp would pass NaN through to the integer conversion, so it is answered here with the
    // lowest rate.
    if (std::isnan(rate))
        return static_cast<std::int64_t>(minQualityBitRate);
    return static_cast<std::int64_t>(std::trunc(std::clamp(rate, minQualityBitRate, maxQualityBitRate)));
}

PixelSize screenSnapshotSize(double width, double height, std::int64_t maxSize)
{
    const double bound = static_cast<double>(std::max<std::int64_t>(maxSize, 0));
    // 1440 x 900 points with `maxSize` 720 gives 0.5, which the two pixels per point turn into
    // 1440 x 900 pixels. A `maxSize` of 0 gives 2 x 2, even for an empty target, where 0 / 0 is
    // NaN.
    const double scale = std::min(bound / std::max(width, height), 1.0);
    return scaledSize(width, height, snapshotPixelsPerPoint * scale, minSnapshotSide);
}

std::uint32_t nextStreamId(std::uint32_t last)
{
    // Plain unsigned addition would turn 4294967295 into 0. Starting from 0 gives 1.
    return last == std::numeric_limits<std::uint32_t>::max() ? 1 : last + 1;
}

RPCErrorInfo screenFocusRefusal()
{
    return {RPCErrorInfo::Code::Invalid, "Focus the window through the current desktop control lease."};
}

void mapping(Foundation::FieldIO& io, ScreenListParams& params)
{
    io.required("thumbnailWidth", params.thumbnailWidth);
}

void mapping(Foundation::FieldIO& io, ScreenListResult& result)
{
    io.optional("desktopID", result.desktopID);
    io.required("displays", result.displays);
    io.required("windows", result.windows);
}

void mapping(Foundation::FieldIO& io, ScreenStartParams& params)
{
    io.optional("desktopID", params.desktopID);
    io.required("target", params.target);
    io.required("maxFps", params.maxFps);
    io.required("maxSize", params.maxSize);
    io.required("quality", params.quality);
    io.optional("bitrateKbps", params.bitrateKbps);
}

void mapping(Foundation::FieldIO& io, ScreenStartResult& result)
{
    io.required("streamId", result.streamId);
    io.required("width", result.width);
    io.required("height", result.height);
    io.required("codec", result.codec);
    io.optional("inputLease", result.inputLease);
    io.optional("streamEpoch", result.streamEpoch);
}

void mapping(Foundation::FieldIO& io, ScreenStreamRef& stream)
{
    io.optional("streamEpoch", stream.streamEpoch);
    io.optional("desktopID", stream.desktopID);
    io.required("streamId", stream.streamId);
}

void mapping(Foundation::FieldIO& io, ScreenFocusParams& params)
{
    io.optional("desktopID", params.desktopID);
    io.required("windowId", params.windowId);
}

void mapping(Foundation::FieldIO& io, ScreenInputParams& params)
{
    io.optional("desktopID", params.desktopID);
    io.required("streamId", params.streamId);
    io.required("events", params.events);
    // Optional, so a batch without a proof still reads and the host can tell that it is absent.
    io.optional("lease", params.lease);
}

void mapping(Foundation::FieldIO& io, ScreenSnapshotParams& params)
{
    io.optional("desktopID", params.desktopID);
    io.required("target", params.target);
    io.required("maxSize", params.maxSize);
}

void mapping(Foundation::FieldIO& io, ScreenSnapshotResult& result)
{
    io.required("image", result.image);
    io.required("width", result.width);
    io.required("height", result.height);
}

} // namespace AmbrelProtocol
