#include "AmbrelProtocol/ScreenRequests.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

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
    if (!(value >= 0))
        return minimum;
    const auto whole = static_cast<std::int64_t>(std::trunc(std::min(value, maxPixelSide)));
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
    if (bitrateKbps)
        return std::clamp(*bitrateKbps, minBitrateKbps, maxBitrateKbps) * 1000;
    const double rate = (0.16 * quality + 0.04) * static_cast<double>(video.width)
        * static_cast<double>(video.height) * static_cast<double>(frameRate);
    if (std::isnan(rate))
        return static_cast<std::int64_t>(minQualityBitRate);
    return static_cast<std::int64_t>(std::trunc(std::clamp(rate, minQualityBitRate, maxQualityBitRate)));
}

PixelSize screenSnapshotSize(double width, double height, std::int64_t maxSize)
{
    const double bound = static_cast<double>(std::max<std::int64_t>(maxSize, 0));
    const double scale = std::min(bound / std::max(width, height), 1.0);
    return scaledSize(width, height, snapshotPixelsPerPoint * scale, minSnapshotSide);
}

std::uint32_t nextStreamId(std::uint32_t last)
{
    return last == std::numeric_limits<std::uint32_t>::max() ? 1 : last + 1;
}

RPCErrorInfo screenFocusRefusal()
{
    return {RPCErrorInfo::Code::Invalid, "Focus the window through the current desktop control lease."};
}

void to_json(nlohmann::json& json, const ScreenListParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "thumbnailWidth", params.thumbnailWidth);
}

void from_json(const nlohmann::json& json, ScreenListParams& params)
{
    readRequired(json, "thumbnailWidth", params.thumbnailWidth);
}

void to_json(nlohmann::json& json, const ScreenListResult& result)
{
    json = nlohmann::json::object();
    writeOptional(json, "desktopID", result.desktopID);
    writeRequired(json, "displays", result.displays);
    writeRequired(json, "windows", result.windows);
}

void from_json(const nlohmann::json& json, ScreenListResult& result)
{
    readOptional(json, "desktopID", result.desktopID);
    readRequired(json, "displays", result.displays);
    readRequired(json, "windows", result.windows);
}

void to_json(nlohmann::json& json, const ScreenStartParams& params)
{
    json = nlohmann::json::object();
    writeOptional(json, "desktopID", params.desktopID);
    writeRequired(json, "target", params.target);
    writeRequired(json, "maxFps", params.maxFps);
    writeRequired(json, "maxSize", params.maxSize);
    writeRequired(json, "quality", params.quality);
    writeOptional(json, "bitrateKbps", params.bitrateKbps);
}

void from_json(const nlohmann::json& json, ScreenStartParams& params)
{
    readOptional(json, "desktopID", params.desktopID);
    readRequired(json, "target", params.target);
    readRequired(json, "maxFps", params.maxFps);
    readRequired(json, "maxSize", params.maxSize);
    readRequired(json, "quality", params.quality);
    readOptional(json, "bitrateKbps", params.bitrateKbps);
}

void to_json(nlohmann::json& json, const ScreenStartResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "streamId", result.streamId);
    writeRequired(json, "width", result.width);
    writeRequired(json, "height", result.height);
    writeRequired(json, "codec", result.codec);
    writeOptional(json, "inputLease", result.inputLease);
    writeOptional(json, "streamEpoch", result.streamEpoch);
}

void from_json(const nlohmann::json& json, ScreenStartResult& result)
{
    readRequired(json, "streamId", result.streamId);
    readRequired(json, "width", result.width);
    readRequired(json, "height", result.height);
    readRequired(json, "codec", result.codec);
    readOptional(json, "inputLease", result.inputLease);
    readOptional(json, "streamEpoch", result.streamEpoch);
}

void to_json(nlohmann::json& json, const ScreenStreamRef& stream)
{
    json = nlohmann::json::object();
    writeOptional(json, "streamEpoch", stream.streamEpoch);
    writeOptional(json, "desktopID", stream.desktopID);
    writeRequired(json, "streamId", stream.streamId);
}

void from_json(const nlohmann::json& json, ScreenStreamRef& stream)
{
    readOptional(json, "streamEpoch", stream.streamEpoch);
    readOptional(json, "desktopID", stream.desktopID);
    readRequired(json, "streamId", stream.streamId);
}

void to_json(nlohmann::json& json, const ScreenFocusParams& params)
{
    json = nlohmann::json::object();
    writeOptional(json, "desktopID", params.desktopID);
    writeRequired(json, "windowId", params.windowId);
}

void from_json(const nlohmann::json& json, ScreenFocusParams& params)
{
    readOptional(json, "desktopID", params.desktopID);
    readRequired(json, "windowId", params.windowId);
}

void to_json(nlohmann::json& json, const ScreenInputParams& params)
{
    json = nlohmann::json::object();
    writeOptional(json, "desktopID", params.desktopID);
    writeRequired(json, "streamId", params.streamId);
    writeRequired(json, "events", params.events);
    writeOptional(json, "lease", params.lease);
}

void from_json(const nlohmann::json& json, ScreenInputParams& params)
{
    readOptional(json, "desktopID", params.desktopID);
    readRequired(json, "streamId", params.streamId);
    readRequired(json, "events", params.events);
    readOptional(json, "lease", params.lease);
}

void to_json(nlohmann::json& json, const ScreenSnapshotParams& params)
{
    json = nlohmann::json::object();
    writeOptional(json, "desktopID", params.desktopID);
    writeRequired(json, "target", params.target);
    writeRequired(json, "maxSize", params.maxSize);
}

void from_json(const nlohmann::json& json, ScreenSnapshotParams& params)
{
    readOptional(json, "desktopID", params.desktopID);
    readRequired(json, "target", params.target);
    readRequired(json, "maxSize", params.maxSize);
}

void to_json(nlohmann::json& json, const ScreenSnapshotResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "image", result.image);
    writeRequired(json, "width", result.width);
    writeRequired(json, "height", result.height);
}

void from_json(const nlohmann::json& json, ScreenSnapshotResult& result)
{
    readRequired(json, "image", result.image);
    readRequired(json, "width", result.width);
    readRequired(json, "height", result.height);
}

} // namespace AmbrelProtocol
