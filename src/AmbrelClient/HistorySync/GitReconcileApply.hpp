#pragma once

#include "AmbrelClient/HistorySync/GitReconcile.hpp"

#include <boost/asio/awaitable.hpp>

// The last phase of a reconcile: the planned deletions and writes made to the working files
// behind a recovery backup, each only while its file is still as the plan saw it, then the
// metadata repository's index and branch moved to the incoming history.
namespace AmbrelClient::GitReconcileApply {

// Applies the state's plan. First a fresh scan under the merged rules must equal the plan's,
// else nothing is written; then the recovery backup is taken (GitRecoveryBackup); the deletions
// run deepest first, then the writes in ascending order, each after its working file matched
// its expected state; a write replaces the file through GitWorkingFiles::replaceWorkingFile and
// a deletion unlinks a regular file only. Then "read-tree --reset" of the incoming head and
// "update-ref" of "refs/heads/main" from the local head (an all-zero id without one), and the
// progress "Merged changes from both agents" with the changed paths as completed and total.
// Calls the observer after the writer check, before and after each change's check, and after
// the last change. Throws RPCErrorInfo (unavailable, "Another editor is still writing source.
// Save or pause it and retry sync. Existing edits were kept; no task was sent.") when the scan
// differs; the errors of the scan and of the backup, before any working file changed. A
// failure while changing files or moving the index or branch ends in GitReconcileRecovery's
// report. The stage is removed in every case.
asio::awaitable<void> apply(const GitReconcileContext& context, GitReconcileState& state);

} // namespace AmbrelClient::GitReconcileApply
