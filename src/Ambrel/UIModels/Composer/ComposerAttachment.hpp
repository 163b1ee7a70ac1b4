#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Ambrel::UI {

// An image re-encoded for sending: PNG when it has alpha, else JPEG.
struct PreparedImage {
    std::vector<std::uint8_t> data;
    // "image/png" or "image/jpeg".
    std::string mimeType;
    int width = 0;
    int height = 0;
    bool operator==(const PreparedImage&) const = default;
};

// The longer side of every image the composer keeps, in pixels.
inline constexpr int attachmentImageMaxPixelSize = 1600;
// A larger image file is attached as a plain file, never read.
inline constexpr std::uintmax_t attachmentImageMaxFileBytes = 64ull << 20;

// Upright, shrunk to at most `maxPixelSize` on its longer side (a smaller one keeps its size),
// and encoded as PNG when it has an alpha channel, else as JPEG at quality 0.85. Absent when
// the bytes are no readable image or encoding fails. Slow on large pictures: keep it off the
// GUI thread unless the caller needs the answer at once.
std::optional<PreparedImage> prepareAttachmentImage(std::span<const std::uint8_t> bytes, int maxPixelSize);

// Reads an image file of at most attachmentImageMaxFileBytes and prepares it as
// prepareAttachmentImage does; absent when it is larger, unreadable or no image. Blocks.
std::optional<PreparedImage> prepareAttachmentImageFile(const std::filesystem::path& file);

// An image, file or folder that goes with the prompt. Identity is `id` alone.
struct ComposerAttachment {
    enum class Kind { Image, File, Folder };

    std::string id;
    Kind kind = Kind::File;
    // The file or folder name, or the name given to pasted image data.
    std::string name;
    // The item itself, or the private copy of pasted image data; absent when that copy could not
    // be written.
    std::optional<std::filesystem::path> url;
    // Images only: what is sent.
    std::optional<PreparedImage> image;

    bool operator==(const ComposerAttachment& other) const { return id == other.id; }
};

} // namespace Ambrel::UI
