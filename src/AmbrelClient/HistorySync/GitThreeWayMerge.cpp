/*
 * Decides for one path whether the working file is kept, removed, replaced or in conflict, by
 * comparing its base, local and incoming entries. Cases that the entries alone can settle are
 * answered first; only when all three exist and both sides changed are the contents read and
 * handed to git. No working file is changed here: a merge result lands in the stage, and the
 * returned action names the file to write from. The stage must therefore outlive the action.
 */
#include "AmbrelClient/HistorySync/GitThreeWayMerge.hpp"

#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace AmbrelClient::GitThreeWayMerge {

namespace {

using GitHistoryRecords::Conflict;
using GitHistoryRecords::Keep;
using GitHistoryRecords::ReconcileAction;
using GitHistoryRecords::Remove;
using GitHistoryRecords::TreeEntry;
using GitHistoryRecords::Write;
namespace fs = std::filesystem;
namespace UnicodeText = Foundation::UnicodeText;

// Entries must be lower case, since the name is lowered before the lookup. Names ending in ".lock"
// already match by their suffix, so the list decides only for others, such as "go.sum" or
// "bun.lockb".
constexpr std::array<std::string_view, 15> lockFileNames{"package-lock.json", "npm-shrinkwrap.json",
    "pnpm-lock.yaml", "yarn.lock", "bun.lockb", "bun.lock", "go.sum", "cargo.lock", "podfile.lock",
    "package.resolved", "pubspec.lock", "poetry.lock", "uv.lock", "pipfile.lock", "composer.lock"};

// The whole file, read through a descriptor; a failing read throws rather than cutting it short.
std::string readWholeFile(int descriptor, const std::string& what)
{
    std::string bytes;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
        // A signal can interrupt the read before any byte arrives; that is no failure, so the read
        // is repeated.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot read " + what);
        if (count == 0)
            return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

// The working file's bytes, opened beneath the root with no link followed on the way.
std::string workingFileBytes(const std::string& path, const fs::path& root)
{
    ProjectSyncPaths::resolve(path, root, false);
    const Platform::UniqueFd file = ProjectSyncPaths::openFile(root, path, O_RDONLY);
    return readWholeFile(file.get(), path);
}

std::string incomingFileBytes(const fs::path& file)
{
    const Platform::UniqueFd opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
    return readWholeFile(opened.get(), file.string());
}

// The stream is checked after closing, because buffered bytes may be written only then and a full
// disk would show up no earlier. EIO stands in when errno holds nothing.
void writeMergeFile(const fs::path& file, const std::string& bytes)
{
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    stream.close();
    if (!stream)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "Cannot write " + file.string());
}

bool isMergeableText(const std::string& bytes)
{
    // The limit is inclusive: 2097152 bytes still merge, one more makes a conflict.
    return bytes.size() <= maxMergeBytes && bytes.find('\0') == std::string::npos && UnicodeText::isValidUTF8(bytes);
}

// The mode both sides' changes agree on; absent when each side changed it its own way.
std::optional<std::string> mergedMode(const TreeEntry& base, const TreeEntry& local, const TreeEntry& incoming)
{
    // With base 100644, local 100755 and incoming 100644, only the local side changed the mode, so
    // 100755 wins. A disagreement takes three distinct modes.
    if (local.mode == incoming.mode || local.mode == base.mode)
        return incoming.mode;
    if (incoming.mode == base.mode)
        return local.mode;
    return std::nullopt;
}

asio::awaitable<ReconcileAction> mergedText(const std::string& path, const TreeEntry& base, const TreeEntry& local,
    const TreeEntry& incoming, const GitReconcileContext& context, const GitReconcileState& state)
{
    // The slots are local, base, incoming, the order in which git merge-file takes its arguments;
    // the names below rely on the same order.
    std::array<std::string, 3> versions;
    versions[0] = workingFileBytes(path, context.root);
    versions[2] = incomingFileBytes(state.incomingRoot() / path);
    const GitCommand baseCommand = context.command({"cat-file", "blob", base.oid});
    const GitHistoryRecords::Result baseBlob = co_await context.runGit(baseCommand);
    versions[1] = baseBlob.data;
    const std::optional<std::string> mode = mergedMode(base, local, incoming);
    if (!mode)
        co_return Conflict{};
    for (const std::string& version : versions) {
        if (!isMergeableText(version))
            co_return Conflict{};
    }
    // A fresh folder for each merge keeps the fixed file names inside it from colliding with those
    // of another path in the same stage.
    const fs::path folder = state.stage / ("merge-" + Foundation::newUpperCaseUUIDText());
    fs::create_directory(folder);
    constexpr std::array<std::string_view, 3> names{"local", "base", "incoming"};
    for (std::size_t index = 0; index < names.size(); ++index)
        writeMergeFile(folder / names[index], versions[index]);
    // With --stdout git leaves the "local" file alone and returns the merged text as output. Its
    // exit status is the number of conflicts, or an error value, so a non-zero status has to come
    // back here instead of throwing, and each such status counts as a conflict.
    GitCommand merge = context.command({"merge-file", "--stdout", "--", (folder / "local").string(),
        (folder / "base").string(), (folder / "incoming").string()});
    merge.allowFailure = true;
    const GitHistoryRecords::Result merged = co_await context.runGit(merge);
    if (merged.status != 0)
        co_return Conflict{};
    writeMergeFile(folder / "merged", merged.data);
    co_return Write{folder / "merged", *mode};
}

} // namespace

bool isLockFile(std::string_view name)
{
    const std::string lowered = UnicodeText::lowercased(name);
    return lowered.ends_with(".lock")
           || std::find(lockFileNames.begin(), lockFileNames.end(), lowered) != lockFileNames.end();
}

bool keepsWorkingFile(const std::optional<TreeEntry>& base, const std::optional<TreeEntry>& local,
    const std::optional<TreeEntry>& incoming)
{
    // Absent entries compare equal, so a file deleted on both sides is kept as it is, namely
    // absent. A local deletion also stands when the incoming entry still equals the base.
    return local == incoming || incoming == base;
}

asio::awaitable<ReconcileAction> reconcileAction(const std::string& path, const std::optional<TreeEntry>& base,
    const std::optional<TreeEntry>& local, const std::optional<TreeEntry>& incoming, const GitReconcileContext& context,
    const GitReconcileState& state)
{
    if (keepsWorkingFile(base, local, incoming))
        co_return Keep{};
    // Only the incoming side changed. An absent incoming entry means a deletion here, since local
    // and incoming both absent was answered above.
    if (local == base) {
        if (!incoming)
            co_return Remove{};
        // The unpacked copy exists because staging extracts the incoming entries that differ from
        // the base, and an equal one has already returned.
        co_return Write{state.incomingRoot() / path, incoming->mode};
    }
    if (!incoming || !local || !base)
        co_return Conflict{};
    // When two of the three contents are equal, for example because one side changed only the
    // mode, a line merge has nothing to interleave, so a lock file may go on to it.
    const bool allDiffer = local->oid != base->oid && incoming->oid != base->oid && local->oid != incoming->oid;
    if (allDiffer && isLockFile(GitHistoryRecords::lastComponent(path)))
        co_return Conflict{};
    co_return co_await mergedText(path, *base, *local, *incoming, context, state);
}

} // namespace AmbrelClient::GitThreeWayMerge
