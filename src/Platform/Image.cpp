#include "Platform/Image.hpp"

#include "Platform/Logger.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace Platform {

namespace {

const Logger& log()
{
    static const Logger logger("image");
    return logger;
}

bool startLibrary()
{
    static const bool started = [] {
        if (VIPS_INIT("ambrel") != 0) {
            log().error(std::string("Cannot start the image library: ") + vips_error_buffer());
            vips_error_clear();
            return false;
        }
        // Every call works on bytes of its own; cached operations would only keep old
        // pictures in memory.
        vips_cache_set_max(0);
        // The bytes come from other devices and agents; the loaders the library does not
        // harden against hostile input stay shut.
        vips_block_untrusted_set(TRUE);
        return true;
    }();
    return started;
}

// The library keeps its error texts in one buffer for the process; clearing it after each
// failure keeps the next message to its own failure.
void logFailure(const std::string& what, const vips::VError& error)
{
    log().debug(what + ": " + error.what());
    vips_error_clear();
}

// Holds a blob around bytes the caller keeps alive for the duration of one call.
struct BorrowedBlob {
    explicit BorrowedBlob(std::span<const std::uint8_t> bytes)
        : blob(vips_blob_new(nullptr, bytes.data(), bytes.size()))
    {
    }
    ~BorrowedBlob() { vips_area_unref(VIPS_AREA(blob)); }
    BorrowedBlob(const BorrowedBlob&) = delete;
    BorrowedBlob& operator=(const BorrowedBlob&) = delete;
    VipsBlob* blob;
};

// The library has read only the header of a picture it opens, so one too large is refused
// before any of its pixels is decoded.
bool exceedsPixelLimit(const vips::VImage& header, std::int64_t maxPixels)
{
    if (static_cast<std::int64_t>(header.width()) * header.height() <= maxPixels)
        return false;
    log().debug("Refused an image of " + std::to_string(header.width()) + " by " + std::to_string(header.height())
        + " pixels");
    return true;
}

// The library reads lazily and borrows the caller's bytes. Decoding every pixel here frees
// the image from those bytes and keeps decoding errors inside the call that reports them.
vips::VImage materialized(const vips::VImage& image)
{
    return image.copy_memory();
}

// The picture in the format of the file name suffix, with the writer's options.
std::optional<std::vector<std::uint8_t>> encoded(const vips::VImage& image, const char* suffix, vips::VOption* options,
                                                 const char* what)
{
    try {
        void* buffer = nullptr;
        std::size_t size = 0;
        image.write_to_buffer(suffix, &buffer, &size, options);
        std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
        g_free(buffer);
        return bytes;
    } catch (const vips::VError& error) {
        logFailure(std::string("Cannot encode ") + what, error);
        return std::nullopt;
    }
}

} // namespace

struct Image::Pixels {
    vips::VImage image;
};

Image::Image(std::shared_ptr<const Pixels> pixels)
    : pixels_(std::move(pixels))
{
}

std::optional<Image> Image::decode(std::span<const std::uint8_t> bytes, std::int64_t maxPixels)
{
    if (bytes.empty() || !startLibrary())
        return std::nullopt;
    try {
        auto image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
        if (exceedsPixelLimit(image, maxPixels))
            return std::nullopt;
        return Image(std::make_shared<const Pixels>(Pixels{materialized(image.autorot())}));
    } catch (const vips::VError& error) {
        logFailure("Cannot decode an image", error);
        return std::nullopt;
    }
}

std::optional<Image> Image::thumbnail(std::span<const std::uint8_t> bytes, int maxPixelSize, std::int64_t maxPixels)
{
    if (bytes.empty() || maxPixelSize < 1 || !startLibrary())
        return std::nullopt;
    try {
        if (exceedsPixelLimit(vips::VImage::new_from_buffer(bytes.data(), bytes.size(), ""), maxPixels))
            return std::nullopt;
        BorrowedBlob blob(bytes);
        auto image = vips::VImage::thumbnail_buffer(blob.blob, maxPixelSize,
            vips::VImage::option()->set("height", maxPixelSize)->set("size", VIPS_SIZE_DOWN));
        return Image(std::make_shared<const Pixels>(Pixels{materialized(image)}));
    } catch (const vips::VError& error) {
        logFailure("Cannot make a thumbnail", error);
        return std::nullopt;
    }
}

std::optional<Image> Image::fromBGRA(std::span<const std::uint8_t> bgra, int width, int height,
                                    std::ptrdiff_t bytesPerRow)
{
    if (width < 1 || height < 1 || bytesPerRow < static_cast<std::ptrdiff_t>(width) * 4 || !startLibrary())
        return std::nullopt;
    if (bgra.size() < static_cast<std::size_t>(bytesPerRow) * (height - 1) + static_cast<std::size_t>(width) * 4)
        return std::nullopt;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = bgra.data() + static_cast<std::ptrdiff_t>(y) * bytesPerRow;
        std::uint8_t* target = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, source += 4, target += 3) {
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
        }
    }
    try {
        auto image = vips::VImage::new_from_memory(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR);
        image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        return Image(std::make_shared<const Pixels>(Pixels{materialized(image)}));
    } catch (const vips::VError& error) {
        logFailure("Cannot take pixels", error);
        return std::nullopt;
    }
}

int Image::width() const
{
    return pixels_->image.width();
}

int Image::height() const
{
    return pixels_->image.height();
}

std::optional<Image> Image::drawn(int width, int height) const
{
    if (width < 1 || height < 1)
        return std::nullopt;
    try {
        auto image = pixels_->image;
        if (image.interpretation() != VIPS_INTERPRETATION_sRGB)
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.has_alpha())
            image = image.flatten(); // Over black, as drawing into a cleared opaque bitmap does.
        image = image.cast(VIPS_FORMAT_UCHAR);
        const double horizontal = static_cast<double>(width) / image.width();
        const double vertical = static_cast<double>(height) / image.height();
        if (image.width() != width || image.height() != height)
            image = image.resize(horizontal, vips::VImage::option()->set("vscale", vertical));
        // Rounding inside the resize may miss by a pixel; the size asked for is exact.
        image = image.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        return Image(std::make_shared<const Pixels>(Pixels{materialized(image)}));
    } catch (const vips::VError& error) {
        logFailure("Cannot draw an image", error);
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> Image::jpegData(double quality) const
{
    if (std::isnan(quality))
        return std::nullopt;
    const int jpegQuality = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0));
    return encoded(pixels_->image, ".jpg", vips::VImage::option()->set("Q", std::max(jpegQuality, 1))->set("strip", true),
                   "a JPEG");
}

bool Image::hasAlpha() const
{
    return pixels_->image.has_alpha();
}

std::optional<std::vector<std::uint8_t>> Image::pngData() const
{
    return encoded(pixels_->image, ".png", vips::VImage::option()->set("strip", true), "a PNG");
}

} // namespace Platform
