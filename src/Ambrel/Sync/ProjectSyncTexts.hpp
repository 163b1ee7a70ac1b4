#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What project sync tells the user and the Proxy: the errors it throws, the statuses it
// leaves and the progress it shows, by operation. The synchronizer's comments name these
// rather than repeat them.
namespace Ambrel::Sync::ProjectSyncTexts {

// Refusals before an operation changes anything.
inline constexpr const char* anotherInProgress = "Another project synchronization is in progress.";
inline constexpr const char* browsingUnavailable
    = "Update both Client and Proxy and connect to this project's workspace to browse synchronized folders.";
inline constexpr const char* downloadDestinationTaken
    = "Choose a new download folder. Existing files are never overwritten.";

// The bindings file and this Mac's files; each is followed by the file's name or path, and
// the system's reason follows the whole.
inline std::string couldNotOpen(const std::string& name) { return "Could not open " + name; }
inline std::string couldNotRead(const std::string& name) { return "Could not read " + name; }
inline std::string couldNotExamine(const std::string& name) { return "Could not examine " + name; }
inline std::string couldNotCreate(const std::string& name) { return "Could not create " + name; }
inline std::string couldNotRemove(const std::string& name) { return "Could not remove " + name; }
inline std::string notARegularFile(const std::string& path) { return "Not a regular file: " + path; }

// Staging this Mac's source files.
inline constexpr const char* stagingChanged
    = "Local source files changed during staging. Save your work and sync again.";
// Followed by the reason the staging folder could not be removed.
inline constexpr const char* stagingCleanupFailed = "Sync staging cleanup failed: ";

// One file's transfer.
inline constexpr const char* bindingMissing = "Project sync binding is missing.";
inline constexpr const char* uploadNotStaged = "Upload staging did not return a transfer identifier.";
inline constexpr const char* downloadNotStaged = "Could not stage downloaded file.";
inline constexpr const char* notWholeFromProxy = "The file did not come whole from the Proxy.";
inline constexpr const char* transferCancelled = "The file transfer was cancelled.";
// An upload's failure, then why aborting its staged write failed too.
inline std::string uploadCleanupFailed(const std::string& failure, const std::string& abortFailure)
{
    return failure + " Upload cleanup also failed: " + abortFailure
        + ". Proxy staging expires after 10 idle minutes on the next sync request.";
}
// Put after the Proxy's count of remaining source files, so the user knows which computer holds them.
inline constexpr const char* onProxy = " on Proxy";

// Comparing one file on both sides.
inline std::string tooLargeToCompare(const std::string& path, bool proxySide)
{
    return path + (proxySide ? onProxy : " on this Mac")
        + " is too large to compare here. Choose Upload or Download to keep one side.";
}
inline std::string changedWhileRead(const std::string& path)
{
    return path + " changed while it was read. Refresh and compare again.";
}

// Downloading a Proxy project into a new folder.
inline constexpr const char* downloadWhileBusy = "Wait for the current synchronization to finish.";
inline constexpr const char* downloadWorkspaceMissing = "Connect to the assigned Proxy workspace before downloading.";
inline constexpr const char* preparingDownload = "Preparing download…";
inline constexpr const char* noFileList = "Proxy did not return a file list.";
inline constexpr const char* nothingToDownload = "This folder has no downloadable source files.";
inline std::string downloadingFile(std::size_t number, std::size_t total, const std::string& path)
{
    return "Downloading " + std::to_string(number) + " of " + std::to_string(total) + " · " + path;
}
inline constexpr const char* downloadRemoteFileChanged
    = "Remote file changed during download. No completed folder was created.";
inline constexpr const char* downloadRemoteSourceChanged
    = "Remote source changed during download. Try again after the task finishes.";
inline constexpr const char* downloadDestinationAppeared
    = "The destination appeared during download. Existing files were kept.";
inline constexpr const char* downloadStopped = "Download stopped. Existing files were kept; nothing was executed.";
inline std::string downloaded(std::size_t fileCount)
{
    return "Downloaded " + std::to_string(fileCount) + " source files. Ready to open on this Mac.";
}

// Manual transfers.
inline constexpr const char* manualTransferUnavailable = "Connect to the same Proxy workspace and update both apps to "
                                                         "use manual file sync. Wait for current synchronization to "
                                                         "finish.";
inline constexpr const char* selectFileOrFolder = "Select a file or folder.";
inline constexpr const char* comparingSelection = "Comparing selected files…";
// Followed by the differing paths, one a line.
inline constexpr const char* manualConflicts = "Different versions exist on both sides. Choose Upload or Download to "
                                               "keep that side, with a backup of the overwritten file. Nothing was "
                                               "changed.\n";
inline constexpr const char* nothingTransferable
    = "No transferable files in this selection. Folder transfers respect source exclusions and the 32 MiB "
      "automatic limit; select an individual file for an explicit transfer up to 1 GiB.";
inline constexpr const char* manualProxyChanged
    = "Proxy disconnected or changed. Transfer stopped; no local task was started.";
inline std::string manualMoving(bool upload, std::int64_t number, std::int64_t total, const std::string& path)
{
    return std::string(upload ? "Uploading " : "Downloading ") + std::to_string(number) + "/" + std::to_string(total)
        + " · " + path;
}
inline std::string manualSyncComplete(std::int64_t transferred, const std::string& backups)
{
    return "Manual sync complete · " + std::to_string(transferred)
        + " files. No files deleted. Previous versions are in " + backups + " on the receiving Mac.";
}
// The progress of a finished manual transfer.
inline constexpr const char* manualProgressComplete = "Complete";
// What the folder sync panel shows for a cancelled transfer, in place of the system's text.
inline constexpr const char* manualTransferCancelled
    = "Cancelled. Completed files are kept; nothing is executed automatically.";
inline constexpr const char* transferStopped
    = "Transfer stopped. Completed files are kept. Retry explicitly after reconnecting.";

// Keeping a deletion that one side made.
inline constexpr const char* keepDeletionUnavailable
    = "Reconnect and update both apps before resolving deletion conflicts.";
inline constexpr const char* fileAlreadyAbsent = "File is already absent.";
inline constexpr const char* deletionKept
    = "Deletion kept · Previous file backed up on the receiving Mac. Retry two-way sync before sending.";

// Switching a binding to Git and unlinking it.
inline constexpr const char* gitSwitchUnavailable
    = "Finish pending syncs and reconnect this project's workspace before switching to Git.";
inline constexpr const char* gitSwitchSidesDiffer
    = "Sync existing changes in both directions before switching to Git. Files on both Macs must match.";
inline constexpr const char* gitSyncEnabled = "Git sync enabled. The next task will create a private project history.";
inline constexpr const char* unlinkWhileBusy = "Wait for project synchronization to finish.";
inline constexpr const char* unlinkWithPendingTasks
    = "This project has task changes waiting to sync. Pull them before unlinking.";

// Registration.
inline constexpr const char* registering = "Registering project…";
inline constexpr const char* registrationWorkspaceMissing
    = "Enable a dedicated Proxy workspace before importing a local project.";
inline constexpr const char* registrationWorkspaceChanged
    = "The Proxy workspace changed. Unlink and re-add this project before starting a task.";
inline constexpr const char* alreadyLinked = "Project already linked.";
inline constexpr const char* noImportedProjectID = "Proxy did not return the imported project identifier.";
inline constexpr const char* registered = "Project directory ready on Proxy.";
inline constexpr const char* registrationFailed = "Project registration failed.";

// Two-way sync, both ways.
inline constexpr const char* checkingChanges = "Checking project changes…";
inline constexpr const char* otherEnvironment
    = "This project belongs to a different Client, Proxy or execution environment.";
inline constexpr const char* workspaceChanged
    = "The execution workspace changed. Unlink and re-add this project; existing files are not deleted.";
inline constexpr const char* exclusionsNeedNewerProxy = "Update Proxy to version 57 or later to use this project's "
                                                        "sync exclusions. Your files are kept and no task was sent.";
inline constexpr const char* proxyDisconnected = "Proxy disconnected. Sync stopped.";
// Followed by the file's path.
inline std::string movingFile(bool upload, std::size_t number, std::size_t total, const std::string& path)
{
    return std::string(upload ? "Uploading " : "Downloading ") + std::to_string(number) + "/" + std::to_string(total)
        + ": " + path;
}
// What a remote session's task shows once its work is back on this Mac.
inline constexpr const char* sessionSynced = "Two-way sync complete · Local and Proxy source match.";
inline constexpr const char* twoWayStopped
    = "Sync stopped. Completed files are recorded; remaining files were not applied.";

// The Git way.
inline constexpr const char* twoWayNeedsNewerProxy = "Update Proxy to use two-way synchronization with edits from "
                                                     "other agents. No message was sent and no file was overwritten.";
inline constexpr const char* publishingProxyChanges = "Comparing and publishing Proxy changes…";
inline constexpr const char* merging = "Merging local edits and Proxy changes…";
inline constexpr const char* applyingToProxy = "Applying merged source to Proxy…";
inline constexpr const char* verifyingBothSides = "Verifying both project folders match…";
inline constexpr const char* proxyDidNotConfirm = "Proxy did not confirm the synchronized source. No task was sent.";
// Followed by the paths that differ, one a line.
inline constexpr const char* changedAgainDuringMerge = "Files changed again during two-way synchronization. Pause the "
                                                       "other editor, save and retry Sync. No task was sent.\n";
// The progress and the status of a finished Git way; the status is followed by its report.
inline constexpr const char* twoWayProgressComplete = "Two-way sync complete";
inline constexpr const char* merged = "Local and Proxy changes merged and verified. Dependencies remain independent.";

// The file-by-file way.
inline constexpr const char* noProxyManifest = "Proxy returned no project manifest.";
// Followed by the paths both sides changed, one a line.
inline constexpr const char* bothSidesChanged = "Both sides changed these files. Open Folder Sync and choose Upload or "
                                                "Download, then retry. No files were transferred.\n";
inline constexpr const char* changedAgainDuringSync
    = "Source changed again during two-way sync. Save the other editor and retry; no task was sent.";
// Followed by the report of what was removed here.
inline std::string twoWayComplete(std::size_t fileCount)
{
    return "Two-way sync complete: " + std::to_string(fileCount)
        + " file(s). Dependencies and excluded folders stay independent.";
}

// The report that follows a two-way sync's status, from lists already joined.
inline std::string deletedOnProxy(const std::string& names, const std::string& copies)
{
    return "Deleted on Proxy, so removed here: " + names + ". Copies are kept in " + copies + ".";
}
inline std::string notSynced(const std::string& items) { return "Not synced: " + items + "."; }
// Put after the path of an item that is not synced.
inline constexpr const char* skippedLink = " (symbolic link)";
inline constexpr const char* skippedOverLimit = " (over 32 MiB)";

} // namespace Ambrel::Sync::ProjectSyncTexts
