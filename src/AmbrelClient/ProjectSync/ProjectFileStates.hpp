#pragma once

#include "AmbrelClient/ProjectSync/ProjectSourceFiles.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"
#include "Platform/UniqueFd.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

// The states of project files (SHA-256 digest, size and executable flag), the manifest of a
// project's source files, and the check that a file still has the state the other Mac saw.
// Stateless; each call blocks its thread while it reads.
namespace AmbrelClient::ProjectFileStates {

// Files are hashed in reads of this many bytes.
inline constexpr std::size_t readBytes = 1024 * 1024;

// How one file is read.
struct Reading {
    std::stop_token stop{};
    // Called after each read that gave bytes, with the bytes read so far; tests change the file
    // there.
    std::function<void(std::int64_t)> afterRead{};
};

// The state of the file, or absent when nothing is there. Follows no link: the file is opened
// without following one and must be the very item examined before, so a link or FIFO put in
// its place is refused, never followed or waited on. Throws RPCErrorInfo (invalid, "Project
// sync requires a regular file: " and the name) for anything but a regular file; (invalid,
// "File exceeds the 32 MiB automatic transfer limit: " and the name, or "1 GiB manual" with
// `manual`) for a larger file; (invalid, "File grew beyond the transfer limit.") when more
// than the limit is read; (invalid, "File changed during scanning. Refresh this file and
// retry.") when the bytes read differ from the size seen before reading; std::system_error
// (ECANCELED) once `reading.stop` is requested between reads; std::system_error for other
// failures to examine, open or read.
std::optional<AmbrelProtocol::SyncFileState> fileState(const std::filesystem::path& file, bool manual,
    const Reading& reading = {});

// The state of the file at the sync path beneath the root, opened so that a link anywhere on
// its path is refused as resolving it would; absent when nothing is there. Throws the errors of
// ProjectSyncRules::validate (not manual), of ProjectSyncPaths::openFile and of fileState.
std::optional<AmbrelProtocol::SyncFileState> fileStateBeneath(const std::filesystem::path& root,
    const std::string& relative, const Reading& reading = {});
// As fileStateBeneath, answered by the file state cache for a file it knows unchanged; what is
// hashed here is kept there.
std::optional<AmbrelProtocol::SyncFileState> cachedFileStateBeneath(const std::filesystem::path& root,
    const std::string& relative);

// The file beneath the root opened for reading as states are read: following no link on the
// way and never waiting on a FIFO; absent when nothing is there. Throws the errors of
// ProjectSyncPaths::openFile.
std::optional<Platform::UniqueFd> openForReading(const std::filesystem::path& root, const std::string& relative);

// The state of a file the caller opened for reading at its start, read to its end through the
// descriptor, so that it is the state of the very file the caller goes on to use. `examined`
// are the attributes the caller read before; the descriptor must still be that item. Throws
// as fileState; `file` names the file in its refusals.
AmbrelProtocol::SyncFileState openedFileState(int descriptor, const struct stat& examined,
    const std::filesystem::path& file, bool manual, const Reading& reading = {});

// The states of the root's source files (ProjectSourceFiles::paths with the rule root),
// keyed by their paths, under the automatic limit. A file gone since it was listed is left
// out. Hashes up to four files at once on threads of its own. Reports the scan's progress,
// then "Checking files · " and the path after the first file, every 32nd after it and the
// last, in the listed order, with the files checked, the files listed and the bytes so far.
// All or nothing. Throws RPCErrorInfo (invalid, "Choose a canonical project
// folder, not a symbolic link.") for a root that is no folder, is "/" or is reached through a
// symbolic link; the errors of the scan, of ProjectSyncPaths::resolve and of fileState;
// std::system_error (ECANCELED) once `context.stop` is requested; RPCErrorInfo (invalid, "The
// project manifest exceeds 1 MiB. Select a smaller source folder or reduce deeply nested
// paths.") when its compact JSON, with "/" written as "\/", exceeds 1 MiB.
AmbrelProtocol::SyncManifest manifest(const std::filesystem::path& root,
    const std::optional<std::filesystem::path>& ruleRoot = std::nullopt,
    const ProjectSourceFiles::Progress& progress = {}, const ProjectSourceFiles::ScanContext& context = {});

// The bytes of the manifest's compact JSON, each "/" counted twice for its escaped form.
std::size_t encodedSize(const AmbrelProtocol::SyncManifest& manifest);

// At least encodedSize, counted without encoding the manifest.
std::size_t encodedSizeBound(const AmbrelProtocol::SyncManifest& manifest);

// The refusal of a file whose state is not the one the other Mac saw: RPCErrorInfo (invalid,
// "Sync conflict: " and the file's name " changed since the preview. Refresh and resolve before
// syncing.").
AmbrelProtocol::RPCErrorInfo conflictError(const std::filesystem::path& file);

// Passes when the file's state equals the expectation: both absent, or equal digest, size and
// executable flag. Throws the errors of fileState, and RPCErrorInfo (invalid, "Sync conflict: "
// and the name " changed since the preview. Refresh and resolve before syncing.") otherwise.
void checkConflict(const std::optional<AmbrelProtocol::SyncFileState>& expected, const std::filesystem::path& file,
    bool manual, const Reading& reading = {});

} // namespace AmbrelClient::ProjectFileStates
