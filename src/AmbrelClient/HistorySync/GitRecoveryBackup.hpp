#pragma once

#include "AmbrelClient/HistorySync/GitReconcile.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What a reconcile keeps before it changes a working file, so that the user can put back by
// hand what a failed or unwanted apply changed: a copy of every file it will change, a record
// of the change, and a ref at the history it started from. Nothing here is ever removed.
namespace AmbrelClient::GitRecoveryBackup {

// The recovery record's compact JSON: "existing", "incomingHead", "paths", "previousHead" ("" on
// a first download) and "root", in that order, with each "/" inside a string written "\/".
std::string recordText(const std::filesystem::path& root, const std::optional<std::string>& previousHead,
    const std::string& incomingHead, const std::vector<std::string>& paths, const std::vector<std::string>& existing);

// Makes "sync-backups/" and an upper-case UUID in the metadata repository (0700) and sets the
// state's backup to it; copies each changed path that has an expected state to "files/" and its
// path there, with the working file's executable flag; writes "recovery.json" (0600, atomically)
// and, with a local head, points "refs/ambrel/backups/" and the same UUID at it. Throws the
// file system's errors, those of ProjectSyncPaths for a working file, and the runner's;
// RPCErrorInfo (unavailable, "Source changed during backup. Nothing was applied; retry
// synchronization.") when a copy differs from its expected state. A partial backup stays.
asio::awaitable<void> take(const GitReconcileContext& context, GitReconcileState& state);

} // namespace AmbrelClient::GitRecoveryBackup
