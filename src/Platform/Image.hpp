#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Platform {

// A decoded picture. Copies share the pixels, which are never changed after creation; every
// operation makes a new image. Safe to use from any thread.
class Image {
public:
    // The most pixels (width times height) of a picture that is decoded; a larger one is
    // refused from its header, before any pixel is decoded.
    static constexpr std::int64_t defaultMaxPixels = 100'000'000;

    // Decodes any common format (JPEG, PNG, GIF, WebP, TIFF, HEIF where the library has it)
    // and turns the picture upright by its orientation tag. Absent when the bytes are not an
    // image the library can read, when only one of the library's loaders for untrusted input
    // (SVG, PDF, JPEG 2000, JPEG XL and the like, which are blocked) could read them, or when
    // the picture has more than maxPixels pixels.
    static std::optional<Image> decode(std::span<const std::uint8_t> bytes, std::int64_t maxPixels = defaultMaxPixels);

    // Decodes a copy made from the full picture (never from an embedded preview), upright by
    // its orientation tag and shrunk so that its larger side is at most maxPixelSize; a smaller
    // picture keeps its size. Absent as for decode, or when maxPixelSize < 1.
    static std::optional<Image> thumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize,
                                          std::int64_t maxPixels = defaultMaxPixels);

    // A copy of BGRA pixels (rows `bytesPerRow` apart; alpha ignored) as an opaque sRGB
    // picture. Absent when a side is < 1 or the rows do not fit `bgra`.
    static std::optional<Image> fromBGRA(std::span<const std::uint8_t> bgra, int width, int height,
                                         std::ptrdiff_t bytesPerRow);

    int width() const;
    int height() const;

    // The picture drawn at exactly width by height pixels with a high-quality kernel, as 8-bit
    // sRGB without alpha (transparent parts end up over black). Absent when a side is < 1 or
    // the drawing fails.
    std::optional<Image> drawn(int width, int height) const;

    // JPEG bytes at a quality from 0 to 1 (clamped), carrying no metadata. Absent when the
    // quality is not a number or encoding fails.
    std::optional<std::vector<std::uint8_t>> jpegData(double quality) const;

    // Whether the picture has an alpha channel (whether or not any pixel is see-through).
    bool hasAlpha() const;

    // PNG bytes of the picture as it is, alpha included, carrying no metadata. Absent when
    // encoding fails.
    std::optional<std::vector<std::uint8_t>> pngData() const;

private:
    struct Pixels;
    explicit Image(std::shared_ptr<const Pixels> pixels);
    std::shared_ptr<const Pixels> pixels_;
};

} // namespace Platform
