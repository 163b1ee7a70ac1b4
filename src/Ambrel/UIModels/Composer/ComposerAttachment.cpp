/*
 * Re-encodes image bytes, or an image file read whole into memory, into a picture of limited size
 * for sending.
 */
#include "Ambrel/UIModels/Composer/ComposerAttachment.hpp"

#include "Platform/Image.hpp"

#include <fstream>

namespace Ambrel::UI {

namespace {

constexpr double jpegQuality = 0.85;

} // namespace

std::optional<PreparedImage> prepareAttachmentImage(std::span<const std::uint8_t> bytes, int maxPixelSize)
{
    const auto thumbnail = Platform::Image::thumbnail(bytes, maxPixelSize);
    if (!thumbnail)
        return std::nullopt;
    const bool png = thumbnail->hasAlpha();
    auto data = png ? thumbnail->pngData() : thumbnail->jpegData(jpegQuality);
    if (!data)
        return std::nullopt;
    // The size is that of the shrunken picture, not of the source.
    return PreparedImage{std::move(*data), png ? "image/png" : "image/jpeg", thumbnail->width(), thumbnail->height()};
}

std::optional<PreparedImage> prepareAttachmentImageFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    char buffer[1 << 16];
    // The last, short read fails the stream, yet gcount still reports its bytes, so the second
    // condition keeps them. The next read yields none and ends the loop.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
        // Counts the bytes actually read, so a file that grows meanwhile stops here too.
        if (bytes.size() > attachmentImageMaxFileBytes)
            return std::nullopt;
    }
    return prepareAttachmentImage(bytes, attachmentImageMaxPixelSize);
}

} // namespace Ambrel::UI
