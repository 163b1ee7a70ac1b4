/*
 * Keeps one open file per root and path between chunks. hold enters it, resume lends out its
 * descriptor, and advance must follow each resumed chunk, since resume leaves the expected offset
 * unmoved. The lent descriptor stays owned here and closes once its entry is erased or replaced.
 */
#include "AmbrelClient/ProjectSync/HeldReads.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace AmbrelClient {

std::string HeldReads::keyOf(const std::filesystem::path& root, const std::string& path)
{
    // No path contains a NUL, so root "/a" with "b/c" and root "/a/b" with "c" get different keys.
    return root.native() + '\0' + path;
}

std::optional<int> HeldReads::resume(const std::filesystem::path& root, const std::string& path,
    const AmbrelProtocol::SyncFileState& expected, bool manual, std::int64_t offset)
{
    const auto found = held_.find(keyOf(root, path));
    if (found == held_.end())
        return std::nullopt;
    Held& held = found->second;
    struct stat attributes {};
    // fstat examines the open file itself, so a change to it shows here; a failing fstat counts as
    // a mismatch.
    const bool same = held.next == offset && held.manual == manual && held.expected == expected
        && ::fstat(held.file.get(), &attributes) == 0 && FileStamp::of(attributes) == held.stamp;
    if (!same) {
        held_.erase(found);
        return std::nullopt;
    }
    held.used = ++uses_;
    return held.file.get();
}

void HeldReads::hold(const std::filesystem::path& root, const std::string& path,
    const AmbrelProtocol::SyncFileState& expected, bool manual, Platform::UniqueFd file, const FileStamp& stamp,
    std::int64_t next)
{
    if (next >= expected.size)
        return;
    const std::string key = keyOf(root, path);
    // Replacing an entry under its own key adds none, so only a new key evicts the lowest use
    // number.
    if (!held_.contains(key) && held_.size() >= maxHeld)
        held_.erase(std::min_element(held_.begin(), held_.end(),
            [](const auto& first, const auto& second) { return first.second.used < second.second.used; }));
    held_.insert_or_assign(key, Held{std::move(file), stamp, expected, manual, next, ++uses_});
}

void HeldReads::advance(const std::filesystem::path& root, const std::string& path, std::int64_t next)
{
    const auto found = held_.find(keyOf(root, path));
    if (found == held_.end())
        return;
    if (next >= found->second.expected.size)
        held_.erase(found);
    else
        found->second.next = next;
}

} // namespace AmbrelClient
