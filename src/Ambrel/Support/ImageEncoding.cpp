/*
 * Shrinks images to a pixel limit and encodes them as JPEG. A thumbnail request decodes the bytes
 * first and then takes the same route as an image already in memory: size, draw, encode. A step
 * that fails ends the chain with no value.
 */
#include "Ambrel/Support/ImageEncoding.hpp"

#include <algorithm>
#include <cmath>

namespace Ambrel::Support {

namespace {
constexpr double thumbnailQuality = 0.7;

int scaledSide(int side, double scale)
{
    return std::max(static_cast<int>(side * scale), 1);
}
} // namespace

PixelSize scaledPixelSize(int width, int height, int maxPixelSize)
{
    // 4000 by 3000 with a limit of 1000 gives 0.25, so 1000 by 750. With 0 by 0 and a limit of 0
    // the division is 0/0, and std::min hands its first argument back when that is not a number,
    // hence the check below.
    double scale = std::min(static_cast<double>(maxPixelSize) / std::max(width, height), 1.0);
    if (std::isnan(scale))
        scale = 1.0;
    return {scaledSide(width, scale), scaledSide(height, scale)};
}

std::optional<Foundation::Bytes> jpegData(const Platform::Image& image, int maxPixelSize, double quality)
{
    const PixelSize size = scaledPixelSize(image.width(), image.height(), maxPixelSize);
    const auto drawn = image.drawn(size.width, size.height);
    if (!drawn)
        return std::nullopt;
    auto encoded = drawn->jpegData(quality);
    if (!encoded)
        return std::nullopt;
    return Foundation::Bytes(std::move(*encoded));
}

std::optional<Foundation::Bytes> jpegThumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize)
{
    const auto thumbnail = Platform::Image::thumbnail(bytes, maxPixelSize);
    if (!thumbnail)
        return std::nullopt;
    return jpegData(*thumbnail, maxPixelSize, thumbnailQuality);
}

} // namespace Ambrel::Support
