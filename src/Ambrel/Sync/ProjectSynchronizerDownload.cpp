/*
 * Downloads a project, or one folder of it, into a new folder on this Mac. The files are first
 * gathered in a hidden staging folder beside the destination, which gets its final name in one
 * rename once everything has arrived. The remote list is taken before and after the transfers, and
 * a difference within the selection fails the download. On failure after the staging folder is
 * made, that folder is removed, the error and status are set, and the exception goes on to the
 * caller.
 */
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "Ambrel/Sync/ProjectSyncTexts.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/ErrorDescription.hpp"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

namespace Ambrel::Sync {

namespace fs = std::filesystem;
using AmbrelProtocol::ProjectSyncRequest;
using AmbrelProtocol::ProjectSyncResult;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncManifest;
using Operation = ProjectSyncRequest::Operation;
using Code = RPCErrorInfo::Code;

namespace {

// The manifest's files under the prefix ("" for all), keyed as in the manifest.
SyncManifest downloadSelection(const SyncManifest& manifest, const std::string& prefix)
{
    SyncManifest selection;
    for (const auto& [path, state] : manifest)
        if (path.starts_with(prefix))
            selection.emplace(path, state);
    return selection;
}

// The parent must be its own canonical path, so that the staging folder and the move stay in
// the folder the user chose; nothing may be at the destination, not even a dangling link.
bool downloadDestinationFree(const fs::path& destination)
{
    const fs::path parent = destination.parent_path();
    std::error_code failure;
    // A missing parent fails here, and one reached through a link resolves to another path and is
    // refused. On a Mac, a parent of /tmp resolves to /private/tmp and so does not match.
    const fs::path canonicalParent = fs::canonical(parent, failure);
    if (failure || canonicalParent != parent || !destination.has_filename())
        return false;
    // A lookup that fails leaves it unknown whether something is there, so the destination counts
    // as taken.
    try {
        return !AmbrelClient::ProjectSyncPaths::attributesOf(destination);
    } catch (const std::system_error&) {
        return false;
    }
}

ProjectSyncRequest downloadRequest(Operation operation, const std::string& projectID)
{
    ProjectSyncRequest request;
    request.operation = operation;
    request.projectId = projectID;
    return request;
}

} // namespace

asio::awaitable<void> ProjectSynchronizer::downloadProject(std::string projectID, std::string path,
    fs::path destination, ProjectSyncModel model)
{
    assert(main_.running_in_this_thread());
    // Busy is refused before the other checks, as the operation is taken only once they pass.
    if (busy_.get())
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::downloadWhileBusy);
    const auto host = model.context.remoteHost();
    if (!host || !host->executionWorkspaceBound.value_or(false) || !host->executionWorkspaceRevision)
        throw RPCErrorInfo(Code::Unavailable, ProjectSyncTexts::downloadWorkspaceMissing);
    // Copied once and sent with both listings and the transfers, so that the whole download refers
    // to a single workspace revision.
    std::string revision = *host->executionWorkspaceRevision;
    // An empty path stands for the whole project and has nothing to validate.
    if (!path.empty())
        AmbrelProtocol::ProjectSyncRules::validate(path, false);
    destination = AmbrelClient::ProjectSyncPaths::standardized(destination);
    if (!downloadDestinationFree(destination))
        throw RPCErrorInfo(Code::Invalid, ProjectSyncTexts::downloadDestinationTaken);

    // Placed beside the destination so that the final step is a rename within one folder, without
    // copying. The UUID keeps it apart from the staging folder of another download.
    const fs::path staging = destination.parent_path() / (".ambrel-download-" + Foundation::newUpperCaseUUIDText());
    const OperationGuard operation = takeOperation(ProjectSyncTexts::downloadWhileBusy, model);
    error_.set(std::nullopt);
    status_.set(ProjectSyncTexts::preparingDownload);
    // Made before the try block, so a failure here leads to no clean-up: a folder that already had
    // this name is not ours to delete. Mode 0700 gives access to the user alone.
    if (::mkdir(staging.c_str(), 0700) != 0) {
        // Saved at once, since building the message below could overwrite errno.
        const int reason = errno;
        throw std::system_error(reason, std::generic_category(), ProjectSyncTexts::couldNotCreate(staging.string()));
    }

    std::exception_ptr failure;
    std::size_t fileCount = 0;
    try {
        // The slash keeps the match to whole folder names: "docs" becomes "docs/", which takes
        // "docs/a.txt" but not "docs2/a.txt". A path that names a single file therefore selects
        // nothing.
        const std::string prefix = path.empty() ? std::string() : path + "/";
        auto downloading = downloadFiles(projectID, prefix, staging, revision, model);
        fileCount = co_await std::move(downloading);
        // The transfers may have taken long, so the destination is looked at again before the
        // move.
        if (AmbrelClient::ProjectSyncPaths::attributesOf(destination))
            throw RPCErrorInfo(Code::Invalid, ProjectSyncTexts::downloadDestinationAppeared);
        // Runs between the last look and the rename, so anything it puts at the destination is met
        // by the rename itself.
        if (beforeDownloadMove_)
            beforeDownloadMove_(destination);
        // Never replaces what appeared meanwhile, an empty folder included.
        try {
            AmbrelClient::ProjectSyncPaths::renameFile(destination.parent_path(), staging.filename().string(),
                destination.filename().string(), AmbrelClient::ProjectSyncPaths::Renaming::KeepExisting);
        } catch (const std::system_error& moving) {
            if (moving.code() == std::errc::file_exists)
                throw RPCErrorInfo(Code::Invalid, ProjectSyncTexts::downloadDestinationAppeared);
            throw;
        }
        // Each file and its folder were flushed as it came; the folder's new name is flushed last.
        AmbrelClient::ProjectSyncPaths::syncFolder(destination.parent_path(), "");
    } catch (...) {
        failure = std::current_exception();
    }
    // Errors while removing the staging folder are ignored, so that the caller gets the failure
    // that stopped the download.
    if (failure) {
        error_.set(Platform::errorDescription(failure));
        status_.set(ProjectSyncTexts::downloadStopped);
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        std::rethrow_exception(failure);
    }
    status_.set(ProjectSyncTexts::downloaded(fileCount));
}

// Fetches the selected files one after another into the staging folder and returns their number.
// It leaves clean-up to downloadProject, which removes the staging folder when this throws.
asio::awaitable<std::size_t> ProjectSynchronizer::downloadFiles(std::string projectID, std::string prefix, fs::path staging,
    std::string revision, ProjectSyncModel model)
{
    auto listing = send(downloadRequest(Operation::Manifest, projectID), revision, model);
    const ProjectSyncResult listed = co_await std::move(listing);
    if (!listed.manifest)
        throw RPCErrorInfo(Code::InternalError, ProjectSyncTexts::noFileList);
    const SyncManifest selection = downloadSelection(*listed.manifest, prefix);
    if (selection.empty())
        throw RPCErrorInfo(Code::NotFound, ProjectSyncTexts::nothingToDownload);

    const TransferTarget target{projectID, revision};
    std::size_t number = 0;
    for (const auto& [path, state] : selection) {
        ++number;
        co_await stopIfCancelled();
        // Drops the chosen folder from the path: with the prefix "docs/", "docs/sub/a.txt" is
        // written as "sub/a.txt". An empty prefix keeps the path whole.
        std::string relative = path.substr(prefix.size());
        // The remote list decides this path, so it is checked before it names a place under the
        // staging folder.
        AmbrelProtocol::ProjectSyncRules::validate(relative, false);
        status_.set(ProjectSyncTexts::downloadingFile(number, selection.size(), relative));
        FileTransfer transfer;
        transfer.path = path;
        transfer.desired = state;
        transfer.writeRoot = staging;
        transfer.direction = TransferDirection::Download;
        transfer.writePath = std::move(relative);
        transfer.incomplete = ProjectSyncTexts::downloadRemoteFileChanged;
        auto file = moveFile(transfer, target, model);
        co_await std::move(file);
    }

    // Files come one at a time, so an early one may have changed by the end. Paths and states
    // under the prefix must equal the first selection; changes elsewhere in the project do not
    // matter. A missing manifest gives an empty selection, which cannot equal the first and so
    // fails too.
    auto relisting = send(downloadRequest(Operation::Manifest, projectID), revision, model);
    const ProjectSyncResult relisted = co_await std::move(relisting);
    if (downloadSelection(relisted.manifest.value_or(SyncManifest{}), prefix) != selection)
        throw RPCErrorInfo(Code::Invalid, ProjectSyncTexts::downloadRemoteSourceChanged);
    // The last stop for a cancellation before downloadProject moves the folder into place.
    co_await stopIfCancelled();
    co_return selection.size();
}

} // namespace Ambrel::Sync
