#include "Ambrel/UIModels/Composer/ComposerAttachment.hpp"

#include "Platform/Image.hpp"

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
    return PreparedImage{std::move(*data), png ? "image/png" : "image/jpeg", thumbnail->width(), thumbnail->height()};
}

} // namespace Ambrel::UI
