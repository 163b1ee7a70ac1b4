/*
 * Keeps a private copy of a project file and supplies the descriptor copying beneath it. A backup
 * opens its source, proves it is a regular file, makes a fresh folder and file, copies, then
 * flushes file and folders before returning the path. Copying starts in the kernel and finishes
 * through a buffer; both work on the descriptors' own positions, so the second stage resumes where
 * the first stopped. Failures surface as std::system_error.
 */
#include "AmbrelClient/ProjectSync/ProjectSyncBackups.hpp"

#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/PrivateDirectory.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

namespace AmbrelClient::ProjectSyncBackups {

namespace {

constexpr std::size_t backupCopyBytes = 1024 * 1024;
constexpr std::size_t kernelCopyBytes = 64 * 1024 * 1024;
constexpr mode_t backupFileMode = 0600;

[[noreturn]] void throwBackupError(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

void writeAll(int to, const std::uint8_t* bytes, std::size_t count, const std::string& what)
{
    // One write may take only part of the bytes: if 4096 of 1048576 are accepted, the loop goes on
    // with the remaining 1044480.
    while (count > 0) {
        const ssize_t written = ::write(to, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throwBackupError(errno, "Cannot write " + what);
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
}

// Copies what the kernel copies without passing the bytes through this process, up to the end
// or the first failure: the positions then stand where it stopped, and the buffered copy goes
// on from there, reporting any failure that persists as its read or its write.
void copyInKernel(int from, int to)
{
    while (true) {
        // Null offsets make the call use and advance both file positions, which the buffered copy
        // relies on to neither repeat nor skip bytes.
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kernelCopyBytes, 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied <= 0)
            return;
    }
}

} // namespace

std::filesystem::path defaultFolder()
{
    return Platform::AppDirectories::dataHome() / "AmbrelManualSync" / "Backups";
}

void copyContents(int from, int to, const std::string& what)
{
    copyInKernel(from, to);
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(backupCopyBytes);
    while (true) {
        const ssize_t read = ::read(from, buffer.get(), backupCopyBytes);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throwBackupError(errno, "Cannot read " + what);
        // Only a read of zero ends the copy; after a complete kernel copy the first read already
        // returns it.
        if (read == 0)
            return;
        writeAll(to, buffer.get(), static_cast<std::size_t>(read), what);
    }
}

void copyContentsWithMode(int from, int to, mode_t mode, const std::string& what)
{
    copyContents(from, to, what);
    if (::fchmod(to, mode) != 0)
        throwBackupError(errno, "Cannot set the mode of " + what);
}

std::filesystem::path backUp(const std::filesystem::path& root, const std::string& relative,
    const std::filesystem::path& backups)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
    // refuses it.
    const Platform::UniqueFd source = ProjectSyncPaths::openFile(root, relative, O_RDONLY | O_NONBLOCK);
    struct stat attributes {};
    if (::fstat(source.get(), &attributes) != 0)
        throwBackupError(errno, "Cannot read the attributes of " + relative);
    if (!S_ISREG(attributes.st_mode))
        throwBackupError(EINVAL, "Not a regular file: " + relative);
    const std::filesystem::path folder = backups / Foundation::newUpperCaseUUIDText();
    Platform::createPrivateDirectory(folder);
    const std::filesystem::path copy = folder / std::filesystem::path(relative).filename();
    // O_EXCL makes an existing name an error, so no earlier copy is overwritten.
    const Platform::UniqueFd target(
        ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, backupFileMode));
    if (!target)
        throwBackupError(errno, "Cannot create the backup " + copy.string());
    copyContents(source.get(), target.get(), relative);
    // On disk before the file it keeps is replaced or deleted.
    if (::fsync(target.get()) != 0)
        throwBackupError(errno, "Cannot flush the backup " + copy.string());
    // Flushing a file does not secure its directory entry: `folder` holds the copy's name, and
    // `backups` holds the folder's.
    Platform::syncDirectory(folder);
    Platform::syncDirectory(backups);
    return copy;
}

} // namespace AmbrelClient::ProjectSyncBackups
