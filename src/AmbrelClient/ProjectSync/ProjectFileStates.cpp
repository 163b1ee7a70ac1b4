#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"

#include "AmbrelClient/ProjectSync/FileStateCache.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/ForEachInOrder.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace AmbrelClient::ProjectFileStates {

namespace {

using AmbrelProtocol::ProjectSyncProgress;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SyncFileState;
namespace ProjectSyncRules = AmbrelProtocol::ProjectSyncRules;
namespace fs = std::filesystem;

// Progress is reported for the first file and every this many after it.
constexpr std::size_t progressStep = 32;
constexpr mode_t executableBits = 0111;
// Files hashed at once: a small file costs mostly system calls, whose waits overlap.
constexpr std::size_t hashingThreads = 4;

[[noreturn]] void throwError(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

RPCErrorInfo invalid(std::string message)
{
    return RPCErrorInfo(RPCErrorInfo::Code::Invalid, std::move(message));
}

RPCErrorInfo notRegularFile(const fs::path& file)
{
    return invalid("Project sync requires a regular file: " + file.filename().string());
}

// The characters of the text as a JSON string, its quotes included, or more: a "/" counts
// twice, and an escape or a byte beyond ASCII takes no more than six.
std::size_t escapedSizeBound(std::string_view text)
{
    std::size_t size = 2;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte >= 0x80)
            size += 6;
        else
            size += byte == '"' || byte == '\\' || byte == '/' ? 2 : 1;
    }
    return size;
}

void requireWithinLimit(const struct stat& attributes, const fs::path& file, bool manual)
{
    const std::int64_t limit = manual ? ProjectSyncRules::maxManualFileBytes : ProjectSyncRules::maxFileBytes;
    if (attributes.st_size > limit)
        throw invalid(std::string("File exceeds the ") + (manual ? "1 GiB manual" : "32 MiB automatic")
            + " transfer limit: " + file.filename().string());
}

// O_NONBLOCK: a FIFO put in the file's place is opened at once and refused rather than waited
// on.
constexpr int readFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The file opened by path; absent when it has gone since it was examined.
std::optional<Platform::UniqueFd> openByPath(const fs::path& file)
{
    Platform::UniqueFd descriptor(::open(file.c_str(), readFlags));
    if (descriptor)
        return descriptor;
    if (errno == ENOENT)
        return std::nullopt;
    if (errno == ELOOP)
        throw notRegularFile(file);
    throwError(errno, "Cannot open " + file.string());
}

// The SHA-256 digest and the count of the bytes read to the end, refusing a file that grows past
// the limit.
std::pair<std::string, std::int64_t> digestOf(int file, std::int64_t expectedSize, bool manual, const Reading& reading,
    const fs::path& path)
{
    const std::int64_t limit = manual ? ProjectSyncRules::maxManualFileBytes : ProjectSyncRules::maxFileBytes;
    // A file that grows is still read to its end, only in more reads.
    const auto bufferSize = static_cast<std::size_t>(std::min<std::int64_t>(readBytes, expectedSize + 1));
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
    Platform::SHA256 digest;
    std::int64_t count = 0;
    while (true) {
        const ssize_t read = ::read(file, buffer.get(), bufferSize);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throwError(errno, "Cannot read " + path.string());
        if (read == 0)
            break;
        if (reading.stop.stop_requested())
            throwError(ECANCELED, "Reading " + path.string() + " was cancelled");
        count += read;
        if (count > limit)
            throw invalid("File grew beyond the transfer limit.");
        digest.update(std::span(buffer.get(), static_cast<std::size_t>(read)));
        if (reading.afterRead)
            reading.afterRead(count);
    }
    return {Foundation::hexText(digest.finish()), count};
}

void requireCanonicalFolder(const fs::path& root)
{
    const RPCErrorInfo refusal = invalid("Choose a canonical project folder, not a symbolic link.");
    const auto attributes = ProjectSyncPaths::attributesOf(root);
    if (!attributes || !S_ISDIR(attributes->st_mode))
        throw refusal;
    const fs::path standardized = ProjectSyncPaths::standardized(root);
    if (standardized == standardized.root_path() || fs::canonical(root) != standardized)
        throw refusal;
}

// Refuses before opening what must not be read: anything but a regular file, and a file over
// the limit.
void requireReadable(const struct stat& examined, const fs::path& file, bool manual)
{
    if (!S_ISREG(examined.st_mode))
        throw notRegularFile(file);
    requireWithinLimit(examined, file, manual);
}

// The state of the opened file, which must still be the regular file examined before: the type,
// size and mode come from the descriptor, so nothing swapped in since can be read instead.
SyncFileState stateOfOpened(int descriptor, const struct stat& examined, const fs::path& file, bool manual,
    const Reading& reading, struct stat& opened)
{
    if (::fstat(descriptor, &opened) != 0)
        throwError(errno, "Cannot read the attributes of " + file.string());
    if (!S_ISREG(opened.st_mode) || opened.st_dev != examined.st_dev || opened.st_ino != examined.st_ino)
        throw notRegularFile(file);
    requireWithinLimit(opened, file, manual);
    auto [sha256, count] = digestOf(descriptor, opened.st_size, manual, reading, file);
    if (count != opened.st_size)
        throw invalid("File changed during scanning. Refresh this file and retry.");
    return SyncFileState{std::move(sha256), count, (opened.st_mode & executableBits) != 0};
}

SyncFileState stateOfOpened(int descriptor, const struct stat& examined, const fs::path& file, bool manual,
    const Reading& reading)
{
    struct stat opened {};
    return stateOfOpened(descriptor, examined, file, manual, reading, opened);
}

// fileStateBeneath for a path the scan has validated: a file whose stamp is unchanged since a
// scan hashed it is not read again. The cache is keyed by device and inode, so a hit is the
// very file read before, whichever path reaches it.
std::optional<SyncFileState> rememberedStateBeneath(const fs::path& root, const std::string& path,
    const Reading& reading)
{
    const fs::path file = root / path;
    const auto examined = ProjectSyncPaths::attributesOf(file);
    if (!examined)
        return std::nullopt;
    // A link is left to the opening below, which refuses it by its path.
    if (!S_ISLNK(examined->st_mode)) {
        requireReadable(*examined, file, false);
        if (auto known = FileStateCache::shared().find(*examined))
            return known;
    }
    const timespec before = fileClockNow();
    const auto descriptor = openForReading(root, path);
    if (!descriptor)
        return std::nullopt;
    struct stat opened {};
    SyncFileState state = stateOfOpened(descriptor->get(), *examined, file, false, reading, opened);
    struct stat afterRead {};
    if (::fstat(descriptor->get(), &afterRead) == 0)
        FileStateCache::shared().remember(opened, afterRead, before, state);
    return state;
}


bool isReported(std::size_t index, std::size_t count)
{
    return index % progressStep == 0 || index + 1 == count;
}

} // namespace

std::optional<Platform::UniqueFd> openForReading(const fs::path& root, const std::string& relative)
{
    try {
        return ProjectSyncPaths::openFile(root, relative, readFlags);
    } catch (const std::system_error& error) {
        // Gone since it was examined or listed.
        if (error.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw;
    }
}

SyncFileState openedFileState(int descriptor, const struct stat& examined, const fs::path& file, bool manual,
    const Reading& reading)
{
    return stateOfOpened(descriptor, examined, file, manual, reading);
}

std::optional<SyncFileState> fileStateBeneath(const fs::path& root, const std::string& path, const Reading& reading)
{
    ProjectSyncRules::validate(path, false);
    const fs::path file = root / path;
    const auto examined = ProjectSyncPaths::attributesOf(file);
    if (!examined)
        return std::nullopt;
    // A link is left to the opening below, which refuses it by its path.
    if (!S_ISLNK(examined->st_mode))
        requireReadable(*examined, file, false);
    const auto descriptor = openForReading(root, path);
    if (!descriptor)
        return std::nullopt;
    return stateOfOpened(descriptor->get(), *examined, file, false, reading);
}

std::optional<SyncFileState> cachedFileStateBeneath(const fs::path& root, const std::string& path)
{
    ProjectSyncRules::validate(path, false);
    return rememberedStateBeneath(root, path, Reading{});
}

std::optional<SyncFileState> fileState(const fs::path& file, bool manual, const Reading& reading)
{
    const auto examined = ProjectSyncPaths::attributesOf(file);
    if (!examined)
        return std::nullopt;
    requireReadable(*examined, file, manual);
    const auto descriptor = openByPath(file);
    if (!descriptor)
        return std::nullopt;
    return stateOfOpened(descriptor->get(), *examined, file, manual, reading);
}

AmbrelProtocol::SyncManifest manifest(const fs::path& root, const std::optional<fs::path>& ruleRoot,
    const ProjectSourceFiles::Progress& progress, const ProjectSourceFiles::ScanContext& context)
{
    requireCanonicalFolder(root);
    const fs::path base = ProjectSyncPaths::standardized(root);
    const std::vector<std::string> paths = ProjectSourceFiles::paths(root, std::nullopt, ruleRoot, progress, context);
    const Reading reading{context.stop, {}};
    AmbrelProtocol::SyncManifest states;
    std::int64_t bytes = 0;
    const auto stopIfRequested = [&context] {
        if (context.stop.stop_requested())
            throwError(ECANCELED, "The manifest was cancelled");
    };
    // The files whose stamps the cache knows are looked up here; only the others go to the
    // hashing threads, whose hand-over costs more than a lookup. Anything unusual is left to
    // them, so that failures still come in the listed order. Each is examined beneath the
    // folder, which spares a walk of its whole path; a folder that cannot be opened leaves
    // every file to them.
    const Platform::UniqueFd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<std::optional<SyncFileState>> known(paths.size());
    std::vector<std::size_t> unknown;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        struct stat attributes {};
        if (folder && ::fstatat(folder.get(), paths[index].c_str(), &attributes, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(attributes.st_mode)
            && attributes.st_size <= ProjectSyncRules::maxFileBytes)
            known[index] = FileStateCache::shared().find(attributes);
        if (!known[index])
            unknown.push_back(index);
    }
    std::size_t taken = 0;
    const auto take = [&](std::size_t index, std::optional<SyncFileState> state) {
        stopIfRequested();
        const std::string& path = paths[index];
        if (state) {
            bytes += state->size;
            states.emplace_hint(states.end(), path, std::move(*state));
        }
        if (progress && isReported(index, paths.size()))
            progress(ProjectSyncProgress{"Checking files · " + path, static_cast<std::int64_t>(index + 1),
                static_cast<std::int64_t>(paths.size()), bytes});
        taken = index + 1;
    };
    const auto takeKnownBefore = [&](std::size_t end) {
        while (taken < end)
            take(taken, std::move(known[taken]));
    };
    Platform::forEachInOrder(
        unknown.size(), hashingThreads,
        [&](std::size_t position) {
            stopIfRequested();
            return rememberedStateBeneath(base, paths[unknown[position]], reading);
        },
        [&](std::size_t position, std::optional<SyncFileState> state) {
            takeKnownBefore(unknown[position]);
            take(unknown[position], std::move(state));
        });
    takeKnownBefore(paths.size());
    // Encoding a large manifest costs more than its scan; most lie far enough within the limit.
    const auto limit = static_cast<std::size_t>(ProjectSyncRules::maxManifestBytes);
    if (encodedSizeBound(states) > limit && encodedSize(states) > limit)
        throw invalid("The project manifest exceeds 1 MiB. Select a smaller source folder or reduce deeply nested paths.");
    return states;
}

std::size_t encodedSize(const AmbrelProtocol::SyncManifest& manifest)
{
    const std::string text = Foundation::encodeJSONText(manifest, Foundation::DateForm::SecondsSince2001);
    // Only keys can hold "/", and the peer's encoder writes each as "\/".
    return text.size() + static_cast<std::size_t>(std::ranges::count(text, '/'));
}

std::size_t encodedSizeBound(const AmbrelProtocol::SyncManifest& manifest)
{
    // Each entry's `:{"sha256":,"size":,"executable":false},` beside its two strings, and 20
    // characters for any size.
    constexpr std::size_t entryCharacters = 40 + 20;
    std::size_t size = 2;
    for (const auto& [path, state] : manifest)
        size += entryCharacters + escapedSizeBound(path) + escapedSizeBound(state.sha256);
    return size;
}

void checkConflict(const std::optional<SyncFileState>& expected, const fs::path& file, bool manual,
    const Reading& reading)
{
    if (fileState(file, manual, reading) != expected)
        throw conflictError(file);
}

RPCErrorInfo conflictError(const fs::path& file)
{
    return invalid("Sync conflict: " + file.filename().string()
        + " changed since the preview. Refresh and resolve before syncing.");
}

} // namespace AmbrelClient::ProjectFileStates
