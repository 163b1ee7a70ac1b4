#pragma once

// What project sync tells the user when an operation is refused or stops: the errors it throws
// and the statuses it leaves. The synchronizer's comments name these rather than repeat them.
namespace Ambrel::Sync::ProjectSyncTexts {

// Refusals before an operation changes anything.
inline constexpr const char* anotherInProgress = "Another project synchronization is in progress.";
inline constexpr const char* browsingUnavailable
    = "Update both Client and Proxy and connect to this project's workspace to browse synchronized folders.";
inline constexpr const char* downloadDestinationTaken
    = "Choose a new download folder. Existing files are never overwritten.";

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

// Statuses an operation leaves when it stops.
inline constexpr const char* twoWayStopped
    = "Sync stopped. Completed files are recorded; remaining files were not applied.";
inline constexpr const char* registrationFailed = "Project registration failed.";
inline constexpr const char* fileAlreadyAbsent = "File is already absent.";

} // namespace Ambrel::Sync::ProjectSyncTexts
