#pragma once

#include "Foundation/Bytes.hpp"
#include "Platform/Image.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace Ambrel::Support {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The size an image is drawn at so that its larger side is at most maxPixelSize: one scale
// for both sides, never above 1 (a scale that is not a number counts as 1), each side
// truncated and at least 1 pixel.
PixelSize scaledPixelSize(int width, int height, int maxPixelSize);

// The image drawn at scaledPixelSize as 8-bit sRGB without alpha and encoded as JPEG at the
// quality (0 to 1). Absent on any failure.
std::optional<Foundation::Bytes> jpegData(const Platform::Image& image, int maxPixelSize, double quality);

// A JPEG at quality 0.7 of encoded image bytes in any common format, upright by their
// orientation tag, with its larger side at most maxPixelSize. Absent on any failure,
// including bytes that are not an image.
std::optional<Foundation::Bytes> jpegThumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize);

} // namespace Ambrel::Support
