#pragma once

#include "AmbrelClient/HistorySync/GitReconcile.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <string>

// What follows a failure after a reconcile began changing working files: the changes put back
// where nobody touched them since, the metadata repository's index repaired, and one report
// that says what was restored and where the recovery backup lies.
namespace AmbrelClient::GitReconcileRecovery {

// The stopping error as the report quotes it: an RPCErrorInfo's message, a std::system_error's
// code().message(), what() of another standard exception.
std::string describe(std::exception_ptr error);

// Walks the state's applied changes from the last: a path whose working file still has the
// state the change left gets the backup copy back (with the executable flag it had), or, when
// the apply created it, its regular file unlinked; any other path, and any failure, clears
// "restored". Then the index goes back to the local head while HEAD still names it, or is
// emptied when there was no local head and HEAD does not resolve, and is left alone otherwise.
// Removes the stage and always throws RPCErrorInfo (unavailable, "Sync stopped. ", "Original
// files restored. " or "Concurrent edits were kept. ", "Recovery backup: ", the backup's path,
// ". " and the description of `stopping`).
asio::awaitable<void> recover(const GitReconcileContext& context, const GitReconcileState& state,
    std::exception_ptr stopping);

} // namespace AmbrelClient::GitReconcileRecovery
