#pragma once

#include "AmbrelClient/HistorySync/GitReconcile.hpp"

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

// The first phase of a reconcile: naming both heads and their base, checking the incoming and
// base trees, unpacking the incoming tree into a private stage inside the metadata repository,
// and capturing the working files.
namespace AmbrelClient::GitReconcileStaging {

// The working files as one scan found them, and their private source index on HEAD.
struct WorkingFiles {
    AmbrelProtocol::SyncManifest manifest;
    std::string stagedSources;
};

// Scans the working files and stages them on HEAD. Neither the scan nor the staging writes to
// the working files or moves HEAD, so they may run while a fetch does. Throws the errors of the
// scan and of source staging.
asio::awaitable<WorkingFiles> captureWorkingFiles(const GitReconcileContext& context);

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
// and of source staging. A failure after the stage was made removes it. With `captured`, the
// working files are those captureWorkingFiles found since anything of this sync last wrote to
// them, and its failure is thrown only when there is something to reconcile. Is readIncoming,
// then fill.
asio::awaitable<std::optional<GitReconcileState>> stage(const GitReconcileContext& context,
    std::optional<Platform::Settled<WorkingFiles>> captured = std::nullopt);

// The state with the heads and the trees, which read nothing of the working files; absent when
// the fetched head is the local one.
asio::awaitable<std::optional<GitReconcileState>> readIncoming(const GitReconcileContext& context);

// Makes the stage, unpacks the incoming files into it and takes the working files, captured
// with them unless `captured` holds them.
asio::awaitable<void> fill(const GitReconcileContext& context, GitReconcileState& state,
    std::optional<Platform::Settled<WorkingFiles>> captured);

} // namespace AmbrelClient::GitReconcileStaging
