#pragma once

#include "AmbrelClient/HistorySync/GitReconcile.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The decision for one path that the common base, the working files and the incoming history
// may each hold, with git's line merge for a text file that both sides changed.
namespace AmbrelClient::GitThreeWayMerge {

// The most bytes each version of a text merge may have.
inline constexpr std::size_t maxMergeBytes = 2 * 1024 * 1024;

// Whether the file name (a path's last component) is a dependency lock file, whose text a line
// merge would corrupt. Compared lower-cased.
bool isLockFile(std::string_view name);

// Whether the working file stays whatever the other entries hold: both sides agree or only
// this Mac changed it.
bool keepsWorkingFile(const std::optional<GitHistoryRecords::TreeEntry>& base,
    const std::optional<GitHistoryRecords::TreeEntry>& local, const std::optional<GitHistoryRecords::TreeEntry>& incoming);

// Keeps the path when keepsWorkingFile; removes it or writes the
// unpacked incoming copy (with its mode) when only the other Mac changed it; otherwise merges
// the three texts with "git merge-file" in a new "merge-" folder of the stage, and writes its
// "merged" result. A change against a deletion, an addition on both sides, a lock file whose
// three versions all differ, modes changed differently, a version over maxMergeBytes, holding
// a NUL or not UTF-8, and overlapping edits are conflicts. Runs git through the context, in
// the project folder. Throws the errors of ProjectSyncPaths for the working file, of reading
// the files, of the runner, and of the file system for the merge folder.
asio::awaitable<GitHistoryRecords::ReconcileAction> reconcileAction(const std::string& path,
    const std::optional<GitHistoryRecords::TreeEntry>& base, const std::optional<GitHistoryRecords::TreeEntry>& local,
    const std::optional<GitHistoryRecords::TreeEntry>& incoming, const GitReconcileContext& context,
    const GitReconcileState& state);

} // namespace AmbrelClient::GitThreeWayMerge
