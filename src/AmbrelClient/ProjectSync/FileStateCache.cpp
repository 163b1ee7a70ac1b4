/*
 * Remembers the states of hashed files in one process-wide map, so that a file whose attributes
 * have not moved need not be read again. A lookup builds a stamp from fresh attributes and
 * compares it with the one stored beside the state. The two ways to remember differ in how they
 * tie the stamp to the state, then both end in store. The mutex covers the map alone, not the
 * system calls.
 */
#include "AmbrelClient/ProjectSync/FileStateCache.hpp"

namespace AmbrelClient {

namespace {

bool isSameTime(const timespec& first, const timespec& second)
{
    return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

bool isEarlier(const timespec& first, const timespec& second)
{
    return first.tv_sec < second.tv_sec || (first.tv_sec == second.tv_sec && first.tv_nsec < second.tv_nsec);
}

} // namespace

FileStamp FileStamp::of(const struct stat& attributes)
{
    return FileStamp{attributes.st_dev, attributes.st_ino, attributes.st_mode, attributes.st_size, attributes.st_mtim,
        attributes.st_ctim};
}

bool FileStamp::operator==(const FileStamp& other) const
{
    return device == other.device && inode == other.inode && mode == other.mode && size == other.size
        && isSameTime(modified, other.modified) && isSameTime(changed, other.changed);
}

bool FileStamp::isSettledBefore(const timespec& before) const
{
    return isEarlier(changed, before) && isEarlier(modified, before);
}

timespec fileClockNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

FileStateCache& FileStateCache::shared()
{
    static FileStateCache cache;
    return cache;
}

std::optional<AmbrelProtocol::SyncFileState> FileStateCache::find(const struct stat& attributes) const
{
    if (!S_ISREG(attributes.st_mode))
        return std::nullopt;
    const std::lock_guard lock(mutex_);
    const auto found = states_.find({attributes.st_dev, attributes.st_ino});
    // An inode number can be reused after a deletion, so a matching key proves nothing until the
    // whole stamp matches too.
    if (found == states_.end() || !(found->second.first == FileStamp::of(attributes)))
        return std::nullopt;
    return found->second.second;
}

std::optional<AmbrelProtocol::SyncFileState> FileStateCache::findThroughout(int descriptor,
    const struct stat& before) const
{
    struct stat after {};
    if (::fstat(descriptor, &after) != 0 || !(FileStamp::of(after) == FileStamp::of(before)))
        return std::nullopt;
    return find(after);
}

void FileStateCache::remember(const struct stat& opened, const struct stat& afterRead, const timespec& before,
    const AmbrelProtocol::SyncFileState& state)
{
    const FileStamp stamp = FileStamp::of(opened);
    // The comparison is strict: with `before` at 100.004, a file changed at 100.004 is not
    // remembered, one changed at 100.000 is.
    if (!S_ISREG(opened.st_mode) || !(stamp == FileStamp::of(afterRead)) || !stamp.isSettledBefore(before))
        return;
    store(stamp, state);
}

void FileStateCache::rememberWritten(const struct stat& written, const AmbrelProtocol::SyncFileState& state)
{
    if (S_ISREG(written.st_mode) && written.st_size == state.size)
        store(FileStamp::of(written), state);
}

void FileStateCache::store(const FileStamp& stamp, const AmbrelProtocol::SyncFileState& state)
{
    const std::lock_guard lock(mutex_);
    const std::pair key{stamp.device, stamp.inode};
    // A known key replaces its own entry even when the map is full. A new key arriving at 20000
    // entries empties the map and becomes its sole entry.
    if (states_.size() >= maxRemembered && !states_.contains(key))
        states_.clear();
    states_.insert_or_assign(key, std::pair{stamp, state});
}

} // namespace AmbrelClient
