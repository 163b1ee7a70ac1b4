#pragma once

#include "AmbrelProtocol/SyncFileState.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace AmbrelClient {

// What tells one version of a file or folder from another without reading it: its device and
// inode, type and permissions, size, and modification and change times. Every change of the
// item, or of its entries for a folder, moves its change time, which no one can set back.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp of(const struct stat& attributes);
    bool operator==(const FileStamp& other) const;

    // Whether no later change can share this stamp: the item last changed before `before`, a
    // reading of fileClockNow() taken before the item was examined. A change within the current
    // tick of the file clock could leave every time as it was.
    bool isSettledBefore(const timespec& before) const;
};

// The clock the kernel stamps file times with.
timespec fileClockNow();

// The states of the files that manifests hashed, by device and inode, each kept with the stamp
// the file had while it was read, so that an unchanged file is not read again by any later scan
// of the process, on either side of a sync. Thread-safe.
class FileStateCache {
public:
    // Everything is forgotten at once when more files than this would be remembered.
    static constexpr std::size_t maxRemembered = 20000;

    static FileStateCache& shared();

    // The state remembered for the regular file with these attributes; none when it is not
    // known or its stamp differs.
    std::optional<AmbrelProtocol::SyncFileState> find(const struct stat& attributes) const;

    // The state remembered for the open file, which had `before` when the caller began to read
    // it, while it still has them: what the caller read or copied from it meanwhile holds that
    // state. None when the file changed or is not known.
    std::optional<AmbrelProtocol::SyncFileState> findThroughout(int descriptor, const struct stat& before) const;

    // Remembers the state read from a file that had `opened` before its read and `afterRead`
    // after it; nothing when the two differ or the file was not settled at `before`.
    void remember(const struct stat& opened, const struct stat& afterRead, const timespec& before,
        const AmbrelProtocol::SyncFileState& state);

    // Remembers the state of a file this process has just written whole, with the attributes
    // it has now, in a private folder where nothing writes it again: its stamp cannot have
    // settled yet, but no later write can come to share it.
    void rememberWritten(const struct stat& written, const AmbrelProtocol::SyncFileState& state);

private:
    void store(const FileStamp& stamp, const AmbrelProtocol::SyncFileState& state);

    mutable std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, std::pair<FileStamp, AmbrelProtocol::SyncFileState>> states_;
};

} // namespace AmbrelClient
