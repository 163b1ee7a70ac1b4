#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// How history sync writes into a project folder where editors may be saving at the same
// moment, and the one report of the paths it could not merge.
namespace AmbrelClient::GitWorkingFiles {

inline constexpr std::size_t listedConflicts = 30;

// Puts a copy of `content` at the sync path `relative` beneath the root, with mode 0700 when
// executable and 0600 otherwise, only while the working file still has the expected state
// (absent: no file there). The copy is made exclusively as a ".ambrel-transfer-" sibling,
// checked and renamed over the working file in one step, following no link on the way; on
// every other exit it is removed. The copy is flushed before the rename and the folders whose
// entries changed after it, so that the new file is on disk when it returns. Returns the new
// file's state. Throws the errors of ProjectSyncPaths (folders, creating, renaming, flushing)
// and of the file system for the copy ("Cannot flush " and the working file's path among them);
// RPCErrorInfo (internal, "Could not verify sync staging file.") when the copy is gone before
// it was checked; the state reader's errors for the copy and for the working file (a link,
// folder or other item there, or a file over the limit); RPCErrorInfo (unavailable, "Source
// changed during file staging. It was not overwritten.") when the working file differs from
// the expectation; RPCErrorInfo (unavailable, "Could not atomically replace " and the file's
// name) when the rename fails, an item that appeared where none was expected included.
AmbrelProtocol::SyncFileState replaceWorkingFile(const std::filesystem::path& content,
    const std::filesystem::path& root, const std::string& relative, bool executable,
    const std::optional<AmbrelProtocol::SyncFileState>& expected);

// The report that stops a reconcile with conflicts: RPCErrorInfo (invalid, "Both sides changed
// " and the number of distinct paths, " file(s) and they could not be merged automatically. No
// working files were overwritten. Open Folder Sync and choose Upload to keep Local, or Download
// to keep Proxy, then retry.", a line break, and the first listedConflicts distinct paths in
// the standard order of texts, one per line).
AmbrelProtocol::RPCErrorInfo conflictError(std::vector<std::string> paths);

} // namespace AmbrelClient::GitWorkingFiles
