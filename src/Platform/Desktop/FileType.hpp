#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform::Desktop {

// The type that a file's name stands for, from the desktop's shared MIME database through GIO.
// A name no type claims gives a type with no MIME type that conforms to nothing.
struct FileType {
    std::optional<std::string> preferredMIMEType;
    // Plain text or a kind of it (source code, markup, scripts, JSON).
    bool conformsToText = false;
    bool conformsToImage = false;
    bool operator==(const FileType&) const = default;

    // Matched as the database's globs match: a longer one first ("*.tar.gz" before "*.gz"),
    // one marked case-sensitive by case ("*.C" is C++, "*.c" is C), any other without regard
    // to case. Only the last part of a path counts.
    static FileType forFileName(std::string_view name);
    // The type of a name with this extension, which comes without its dot ("png", "tar.gz").
    static FileType forExtension(std::string_view extension);
};

} // namespace Platform::Desktop
