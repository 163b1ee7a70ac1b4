#pragma once

#include "AmbrelClient/ProjectSync/FileStateCache.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace AmbrelClient {

// The last verified state of files read chunk by chunk, each with the device, inode, size and
// modification and change times of the file it was verified on, so that a file is hashed again
// only once one of them differs. Every write to a file changes its change time, which no one can
// set back, so a remembered state stands for the file's content exactly as a fresh hash would.
// Not thread-safe: the project sync store uses it on its strand.
class VerifiedFileStates {
public:
    // States are forgotten all at once when more files than this are remembered.
    static constexpr std::size_t maxRemembered = 256;

    // Passes when the file opened as `descriptor` (for reading, at its start) has the expected
    // state, which the file state cache may know for it unchanged. `file` is its path, which
    // also keys what is remembered. Throws the errors of
    // ProjectFileStates::openedFileState and its conflict refusal.
    void require(const AmbrelProtocol::SyncFileState& expected, int descriptor, const std::filesystem::path& file,
        bool manual);

private:
    struct Verified {
        FileStamp stamp;
        bool manual = false;
        AmbrelProtocol::SyncFileState state;
    };

    static bool isSameFile(const Verified& verified, const struct stat& attributes, bool manual);

    std::map<std::string, Verified> verified_;
};

} // namespace AmbrelClient
