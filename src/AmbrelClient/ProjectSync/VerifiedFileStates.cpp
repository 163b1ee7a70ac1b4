#include "AmbrelClient/ProjectSync/VerifiedFileStates.hpp"

#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"

#include <system_error>

namespace AmbrelClient {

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
    // A scan may have hashed this very file already, as staging does its copies.
    const auto scanned = S_ISREG(attributes.st_mode) ? FileStateCache::shared().find(attributes) : std::nullopt;
    const AmbrelProtocol::SyncFileState state = scanned && scanned->size == attributes.st_size
        ? *scanned
        : ProjectFileStates::openedFileState(descriptor, attributes, file, manual);
    if (state != expected) {
        if (found != verified_.end())
            verified_.erase(found);
        throw ProjectFileStates::conflictError(file);
    }
    // A change time of the current tick could be shared by a write that follows within the same
    // tick, so only a file changed before the check began is remembered.
    if (!FileStamp::of(attributes).isSettledBefore(before))
        return;
    if (verified_.size() >= maxRemembered && !verified_.contains(file.native()))
        verified_.clear();
    verified_[file.native()] = Verified{FileStamp::of(attributes), manual, state};
}

bool VerifiedFileStates::isSameFile(const Verified& verified, const struct stat& attributes, bool manual)
{
    return verified.stamp == FileStamp::of(attributes) && verified.manual == manual;
}

} // namespace AmbrelClient
