#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// Copies of project files kept before project sync deletes or replaces them, and the copying
// they share with the uploads.
namespace AmbrelClient::ProjectSyncBackups {

// The folder below the user's data folder that holds one folder per kept copy.
std::filesystem::path defaultFolder();

// Copies every byte from the current position of `from` to that of `to`. Throws
// std::system_error naming `what` when reading or writing fails.
void copyContents(int from, int to, const std::string& what);

// copyContents, then gives `to` exactly `mode`: the mode it was created with passed through the
// umask. Throws std::system_error naming `what`.
void copyContentsWithMode(int from, int to, mode_t mode, const std::string& what);

// Copies the regular file `relative` beneath the root into a new folder of `backups` named by
// an upper-case UUID, under the file's own name, and returns the copy's path. New folders get
// mode 0700 and the copy 0600; the copy is never deleted here, also when a later step fails.
// The copy and its folder are on disk when it returns. Throws the errors of
// ProjectSyncPaths::openFile, and std::system_error for anything but a regular file and when
// the copy cannot be made or flushed.
std::filesystem::path backUp(const std::filesystem::path& root, const std::string& relative,
    const std::filesystem::path& backups);

} // namespace AmbrelClient::ProjectSyncBackups
