#pragma once

#include "Ambrel/Store/SessionRecord.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "Foundation/FieldMapping.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Store {

// What a session's file holds: its record and its timeline in display order. The file is the
// shared encoder's text (sharedJSONEncode), read whole with sharedJSONDecode; any failure to
// read fails the whole file.
struct SessionFile {
    SessionRecord record;
    std::vector<AmbrelProtocol::TimelineItem> items;
    bool operator==(const SessionFile&) const = default;
};

void mapping(Foundation::FieldIO& io, SessionFile& file);

// The text of the last agent reply among the items, cut to its first 120 user-perceived
// characters with no mark added; absent when no item is an agent reply.
std::optional<std::string> lastAgentMessage(const std::vector<AmbrelProtocol::TimelineItem>& items);

// The data root's "sessions" folder, created (0700) when missing.
std::filesystem::path sessionsDirectory();

// "<session id>.json" in `directory`. Throws std::invalid_argument for an identifier that is
// empty or holds "/" or a NUL, so that a record read from a damaged file can never name a
// path outside the folder.
std::filesystem::path sessionFilePath(const std::filesystem::path& directory, std::string_view sessionId);

// Replaces the session's file in `directory` whole: the shared encoder's text, written
// atomically with mode 0600; the folder is created (0700) when missing. Throws
// std::invalid_argument as sessionFilePath does, Foundation::EncodeError, or
// std::system_error when the file cannot be written.
void writeSessionFile(const SessionFile& file, const std::filesystem::path& directory);

// Replaces a session file with encoded text, as writeSessionFile does; its folder is created
// (0700) when missing. Throws std::system_error when the file cannot be written.
void writeSessionFileText(const std::filesystem::path& path, std::string_view text);

} // namespace Ambrel::Store
