#pragma once

#include "AmbrelClient/ProjectSync/FileStateCache.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"
#include "Platform/UniqueFd.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace AmbrelClient {

// The files of reads that go on chunk after chunk, each held open from the chunk that opened
// and verified it, with the stamp it had then, so that the next chunk reads the very same file
// without resolving, opening or hashing it again. A file whose stamp moved is let go, and its
// next chunk is read as a first one. Not thread-safe: the project sync store uses it on its
// strand.
class HeldReads {
public:
    // The most files held at once; the one read longest ago goes first.
    static constexpr std::size_t maxHeld = 16;

    // The descriptor of the read of the root's sync path with this state whose next chunk
    // begins at `offset`, while its file keeps its stamp; none otherwise.
    std::optional<int> resume(const std::filesystem::path& root, const std::string& path,
        const AmbrelProtocol::SyncFileState& expected, bool manual, std::int64_t offset);

    // Holds the file a read just verified, with the stamp it had before that, for the chunk
    // after `next`; a file read to its end is not held.
    void hold(const std::filesystem::path& root, const std::string& path, const AmbrelProtocol::SyncFileState& expected,
        bool manual, Platform::UniqueFd file, const FileStamp& stamp, std::int64_t next);

    // Moves the read on to the chunk at `next`, or lets its file go at the end.
    void advance(const std::filesystem::path& root, const std::string& path, std::int64_t next);

private:
    struct Held {
        Platform::UniqueFd file;
        FileStamp stamp;
        AmbrelProtocol::SyncFileState expected;
        bool manual = false;
        std::int64_t next = 0;
        std::uint64_t used = 0;
    };

    static std::string keyOf(const std::filesystem::path& root, const std::string& path);

    std::map<std::string, Held> held_;
    std::uint64_t uses_ = 0;
};

} // namespace AmbrelClient
