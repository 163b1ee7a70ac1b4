#include "AmbrelClient/ProjectSync/VerifiedFileStates.hpp"

#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"

#include <ctime>
#include <system_error>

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

// The clock the kernel stamps file times with.
timespec fileClockNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

} // namespace

void VerifiedFileStates::require(const AmbrelProtocol::SyncFileState& expected, int descriptor,
    const std::filesystem::path& file, bool manual)
{
    const timespec before = fileClockNow();
    struct stat attributes {};
    if (::fstat(descriptor, &attributes) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read the attributes of " + file.string());
    const auto found = verified_.find(file.native());
    if (found != verified_.end() && isSameFile(found->second, attributes, manual) && found->second.state == expected)
        return;
    const AmbrelProtocol::SyncFileState state = ProjectFileStates::openedFileState(descriptor, attributes, file, manual);
    if (state != expected) {
        if (found != verified_.end())
            verified_.erase(found);
        throw ProjectFileStates::conflictError(file);
    }
    // A change time of the current tick could be shared by a write that follows within the same
    // tick, so only a file changed before the check began is remembered.
    if (!isEarlier(attributes.st_ctim, before))
        return;
    if (verified_.size() >= maxRemembered && !verified_.contains(file.native()))
        verified_.clear();
    verified_[file.native()] = Verified{attributes.st_dev, attributes.st_ino, attributes.st_size, attributes.st_mtim,
        attributes.st_ctim, manual, state};
}

bool VerifiedFileStates::isSameFile(const Verified& verified, const struct stat& attributes, bool manual)
{
    return verified.device == attributes.st_dev && verified.inode == attributes.st_ino
        && verified.size == attributes.st_size && isSameTime(verified.modified, attributes.st_mtim)
        && isSameTime(verified.changed, attributes.st_ctim) && verified.manual == manual;
}

} // namespace AmbrelClient
