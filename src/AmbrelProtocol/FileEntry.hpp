#pragma once

#include "Foundation/Bytes.hpp"
#include "Foundation/Date.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace AmbrelProtocol {

// One file or folder of a project, as folder listings, file searches and project sync
// return it. A search fills only name, path, isDirectory and absolutePath.
struct FileEntry {
    std::string name;
    // Relative to the project folder, "/" between components, no leading or trailing "/".
    std::string path;
    bool isDirectory = false;
    std::optional<std::int64_t> size;
    std::optional<Foundation::Date> modifiedAt;
    // The two-letter git status code with its spaces removed ("M", "??", "UU"); absent when
    // git lists no change or could not be asked.
    std::optional<std::string> gitStatus;
    std::optional<std::string> absolutePath;

    const std::string& id() const { return path; }
    bool operator==(const FileEntry&) const = default;
};

// The content of one file as the host returns it for a read. The host fills exactly one of
// text and data; a reader accepts either or neither.
struct FileContent {
    std::string path;
    std::string mimeType;
    // The file's full size in bytes; 0 when the host cannot tell.
    std::int64_t size = 0;
    std::optional<std::string> text;
    std::optional<Foundation::Bytes> data;
    // True when the host returned fewer bytes than the file holds.
    bool truncated = false;

    bool operator==(const FileContent&) const = default;
};

void mapping(Foundation::FieldIO& io, FileEntry& entry);
void mapping(Foundation::FieldIO& io, FileContent& content);

} // namespace AmbrelProtocol
