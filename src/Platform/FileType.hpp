#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The type that a file name extension stands for, from the shared MIME database of the
// desktop (the "mime" folders under $XDG_DATA_DIRS). An extension no type claims gives a
// type with no MIME type that conforms to nothing.
struct FileType {
    std::optional<std::string> preferredMIMEType;
    // Plain text or a kind of it (source code, markup, scripts, JSON).
    bool conformsToText = false;
    bool conformsToImage = false;
    bool operator==(const FileType&) const = default;

    // Matched without regard to case; the extension comes without its dot ("png").
    static FileType forExtension(std::string_view extension);
};

} // namespace Platform
