#pragma once

#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// What a commit's tree may hold to be synchronised, and the reading of git's recursive long
// listing of it ("ls-tree -r -z --long"): only plain and executable files of at most 32 MiB,
// at most 5,000 of them, no path the sync rules exclude, and no two paths or folders that
// differ only in letter case or Unicode form.
namespace AmbrelClient::GitTreeListing {

inline constexpr std::int64_t maxFileBytes = 32 * 1024 * 1024;
inline constexpr std::size_t maxFiles = 5000;

// Finds paths that name the same file or folder once letter case and Unicode form are set
// aside (NFC, then default case folding), checking each path's every folder prefix too.
class PathCollisions {
public:
    // How two prefixes that differ only in their Unicode form count.
    enum class Forms {
        // As one path: a tree read from git merges them.
        Same,
        // As a collision: a folder on disk that holds both cannot be carried whole.
        Collide,
    };

    explicit PathCollisions(Forms forms)
        : forms_(forms)
    {
    }

    // Records the path's prefixes. Throws RPCErrorInfo (invalid, "Case or Unicode path
    // collision: " and the earlier prefix, " / " and this one, ". Rename one before
    // synchronization.") at the first prefix that collides with one recorded before.
    void add(std::string_view path);

private:
    Forms forms_;
    std::map<std::string, std::string> prefixes_;
};

// The files of the listing by path; paths equal under canonical equivalence are one, the later
// record replacing the earlier. Throws RPCErrorInfo (invalid): "Project history contains an
// unsupported file, symbolic link or file over 32 MiB." at a record that is not a plain or
// executable file of at most maxFileBytes; the refusal of ProjectSyncRules::validate (not
// manual) for its path; the collision of PathCollisions (forms the same); "Project history
// exceeds the 5,000 source file limit." when more than maxFiles remain after the last record.
GitHistoryRecords::Tree read(std::string_view listing);

} // namespace AmbrelClient::GitTreeListing
