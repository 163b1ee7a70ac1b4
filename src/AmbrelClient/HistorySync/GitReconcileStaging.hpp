#pragma once

#include "AmbrelClient/HistorySync/GitReconcile.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

// The first phase of a reconcile: naming both heads and their base, checking the incoming and
// base trees, unpacking the incoming tree into a private stage inside the metadata repository,
// and capturing the working files.
namespace AmbrelClient::GitReconcileStaging {

// The state with the heads, the trees, the stage and the working files' manifest and private
// source index; absent when the fetched head is the local one (nothing is written then). The
// stage is "reconcile-stage/" and an upper-case UUID in the metadata repository (0700), holding
// "tree.tar" from "git archive" and the "incoming" folder that tar unpacked it into: the incoming
// files whose entry differs from the base's, the only ones a reconcile reads. Calls the
// observer after the last step. Throws the runner's and listing's errors; RPCErrorInfo
// (invalid, "The private project histories no longer share a base. Save both versions before
// re-linking this project.") when git finds no merge base; std::runtime_error when tar cannot
// be started; RPCErrorInfo (unavailable, "Could not stage incoming source. Working files were
// kept.") when tar fails or passes the local limit; the errors of the file system, of the scan
// and of source staging. A failure after the stage was made removes it.
asio::awaitable<std::optional<GitReconcileState>> stage(const GitReconcileContext& context);

} // namespace AmbrelClient::GitReconcileStaging
