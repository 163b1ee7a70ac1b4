/*
 * Lists project folders with git marks and reads the beginning of project files as text or bytes.
 * A path from a request goes through resolveProjectPath, which resolves links and rejects what
 * ends up outside the root; the result can be listed, or handed to readFileContent, which opens it
 * again relative to the root. Path and file problems are thrown as RPCErrorInfo, while a failing
 * git merely leaves the entries without marks. The status map is keyed by paths relative to the
 * project root, the same form as FileEntry's path, and the two must stay alike.
 */
#include "Ambrel/Support/ProjectFiles.hpp"

#include "Ambrel/Support/Shell.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/Desktop/FileType.hpp"
#include "Platform/OpenBeneath.hpp"
#include "Platform/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace Ambrel::Support {

namespace {

using AmbrelProtocol::FileContent;
using AmbrelProtocol::FileEntry;
using AmbrelProtocol::RPCErrorInfo;

// How far the text test looks: a NUL is searched for in the first 8,000 bytes and UTF-8 is checked
// in the first 64,000, however much was read.
constexpr std::size_t binarySniffBytes = 8'000;
constexpr std::size_t utf8CheckBytes = 64'000;
constexpr std::size_t fileReadChunkBytes = 65'536;
constexpr std::chrono::seconds gitStatusTimeout{15};
constexpr std::string_view octetStream = "application/octet-stream";
constexpr std::string_view plainText = "text/plain";
constexpr std::array<std::string_view, 2> listingSkippedNames{".git", ".DS_Store"};

RPCErrorInfo outsideProject()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "The path is outside the project folder");
}

// "/src/app//" becomes "src/app" and "///" becomes empty; slashes inside stay.
std::string_view trimmedSlashes(std::string_view text)
{
    std::size_t first = text.find_first_not_of('/');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// Resolves links in the part of the path that exists and tidies the rest, so a missing file still
// gets a path. If the system reports an error, "." and ".." are removed by text alone.
std::filesystem::path resolved(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path result = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : result;
}

// Plain text comparison, so both paths must already be resolved. The slash keeps "/p/app2" out of
// "/p/app", and a root of "/" has one already.
bool isWithin(const std::string& path, const std::string& root)
{
    if (path == root)
        return true;
    std::string prefix = root.ends_with('/') ? root : root + "/";
    return path.starts_with(prefix);
}

// The map is sorted, so the first key not less than "src/" is one below "src" if there is any. The
// mark is "M" whatever the changed file's own code is.
std::optional<std::string> folderMark(const std::map<std::string, std::string>& statuses, const std::string& relative)
{
    const std::string prefix = relative + "/";
    auto candidate = statuses.lower_bound(prefix);
    if (candidate != statuses.end() && candidate->first.starts_with(prefix))
        return "M";
    return std::nullopt;
}

std::optional<std::string> gitMark(const std::map<std::string, std::string>& statuses, const FileEntry& entry)
{
    if (entry.isDirectory)
        return folderMark(statuses, entry.path);
    auto found = statuses.find(entry.path);
    return found == statuses.end() ? std::nullopt : std::optional{found->second};
}

// Takes off the one line break git prints after the prefix and no more, since a folder name may
// itself end in white space.
std::string_view trimmedLineEnd(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    return text;
}

// Git names paths from the top of its work tree; the project may be a folder below it, whose
// path there ("sub/dir/", empty at the top) is cut off. Paths outside the project are left out.
std::map<std::string, std::string> belowPrefix(std::map<std::string, std::string> statuses, std::string_view prefix)
{
    if (prefix.empty())
        return statuses;
    std::map<std::string, std::string> inside;
    // With the prefix "sub/dir/", "sub/dir/a.c" becomes "a.c". A path equal to the prefix is
    // skipped, as its key would be empty.
    for (auto& [path, code] : statuses)
        if (path.starts_with(prefix) && path.size() > prefix.size())
            inside.emplace(path.substr(prefix.size()), std::move(code));
    return inside;
}

// Expects `folder` and `rootPath` resolved, otherwise the relative path cannot be cut out of the
// absolute one.
FileEntry entryFor(const std::filesystem::path& folder, const std::string& name, const std::string& rootPath)
{
    FileEntry entry;
    entry.name = name;
    std::filesystem::path absolute = (folder / name).lexically_normal();
    entry.absolutePath = absolute.string();
    // For the root "/p" and the file "/p/src/a.c", the rest "/src/a.c" becomes "src/a.c".
    entry.path = isWithin(*entry.absolutePath, rootPath) && *entry.absolutePath != rootPath
        ? std::string(trimmedSlashes(std::string_view(*entry.absolutePath).substr(rootPath.size())))
        : name;
    struct stat info;
    // lstat describes a link itself, so a link to a folder is listed as a file. If the item
    // vanished after the folder was read, the entry keeps its name and paths alone.
    if (::lstat(absolute.c_str(), &info) != 0)
        return entry;
    entry.isDirectory = S_ISDIR(info.st_mode);
    if (!entry.isDirectory)
        entry.size = static_cast<std::int64_t>(info.st_size);
    entry.modifiedAt = Foundation::Date::fromTimespec(info.st_mtim);
    return entry;
}

std::vector<std::string> folderNames(const std::filesystem::path& folder)
{
    std::error_code error;
    std::vector<std::string> names;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error))
        names.push_back(entries->path().filename().string());
    // Covers a folder that cannot be opened as well as an error partway, so an incomplete listing
    // is never returned.
    if (error)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "Folder not found");
    return names;
}

// Folders first, then names as people sort them: numbers by value, case aside.
void sortEntries(std::vector<FileEntry>& entries)
{
    // The first test must come before the names, or folders and files would mix.
    std::stable_sort(entries.begin(), entries.end(), [](const FileEntry& left, const FileEntry& right) {
        if (left.isDirectory != right.isDirectory)
            return left.isDirectory;
        return Foundation::UnicodeText::localizedStandardLess(left.name, right.name);
    });
}

// Bytes at the end that begin a UTF-8 character the read cut off.
// Valid UTF-8, allowing a character cut at the end when the bytes stop inside the file.
bool isUTF8(std::string_view bytes, bool cutAllowed)
{
    if (cutAllowed)
        bytes.remove_suffix(Foundation::UnicodeText::cutCharacterLength(bytes));
    return Foundation::UnicodeText::isValidUTF8(bytes);
}

bool mayBeText(const Platform::Desktop::FileType& type, std::string_view bytes)
{
    // A type known as text is not inspected here; textOf still checks its encoding, so a ".txt"
    // file that is not UTF-8 ends up as bytes.
    if (type.conformsToText)
        return true;
    if (bytes.substr(0, binarySniffBytes).find('\0') != std::string_view::npos)
        return false;
    return isUTF8(bytes.substr(0, utf8CheckBytes), bytes.size() > utf8CheckBytes);
}

// The text of the bytes read, without a character the read cut off; absent when they are not
// UTF-8.
std::optional<std::string> textOf(std::string_view bytes, bool readStoppedInside)
{
    std::string_view whole = bytes;
    if (readStoppedInside)
        whole.remove_suffix(Foundation::UnicodeText::cutCharacterLength(bytes));
    // If nothing but a fragment of a character was read, there is no text to return. An empty file
    // differs: it gives an empty text.
    if (!Foundation::UnicodeText::isValidUTF8(whole) || (whole.empty() && !bytes.empty()))
        return std::nullopt;
    return std::string(whole);
}

// At most `limit` bytes from the start. The buffer grows with what the file holds (`expected`
// is its size when opened), not with the limit.
std::string readPrefix(int descriptor, std::size_t limit, std::size_t expected)
{
    std::string bytes(std::min(limit, expected), '\0');
    std::size_t filled = 0;
    for (;;) {
        // A full buffer below the limit grows once more, because just a read returning 0 proves
        // the end. For a 10-byte file the first read fills 10 bytes, the buffer grows by 65,536,
        // and the next read returns 0.
        if (filled == bytes.size()) {
            if (filled >= limit)
                break;
            bytes.resize(std::min(limit, filled + fileReadChunkBytes)); // The file may have grown.
        }
        ssize_t count = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {}; // A failed read gives no content rather than a failure.
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    // Cuts off the zero bytes that were reserved but never filled.
    bytes.resize(filled);
    return bytes;
}

} // namespace

// Turns a path from a request into an absolute one within the root. Leading slashes are dropped,
// so "/etc" means "etc" inside the project, and an empty path means the root. The target need not
// exist; that shows when it is listed or opened.
std::filesystem::path resolveProjectPath(std::string_view relativePath, const std::filesystem::path& root)
{
    // System calls end a path at the first NUL, so the path checked here and the one used later
    // would differ.
    if (relativePath.find('\0') != std::string_view::npos)
        throw outsideProject();
    const std::filesystem::path resolvedRoot = resolved(root);
    std::string_view trimmed = trimmedSlashes(relativePath);
    std::filesystem::path candidate = trimmed.empty() ? resolvedRoot : resolvedRoot / std::string(trimmed);
    std::filesystem::path result = resolved(candidate);
    // Tested after resolving, so "a/../b" passes while "../b", or a link leading out of the
    // project, is refused.
    if (!isWithin(result.string(), resolvedRoot.string()))
        throw outsideProject();
    return result;
}

// Opens a file by its path relative to the root. `file` must be spelled below the resolved root,
// as resolveProjectPath returns it; `size` is set just on success.
Platform::UniqueFd openProjectFile(const std::filesystem::path& root, const std::filesystem::path& file,
                                   std::int64_t& size)
{
    const std::filesystem::path resolvedRoot = resolved(root);
    const std::filesystem::path relative = file.lexically_normal().lexically_relative(resolvedRoot);
    // The relative path is empty when the two have no common base, and begins with ".." when the
    // file lies elsewhere. No disk access is needed for this test.
    if (relative.empty() || *relative.begin() == "..")
        throw outsideProject();
    // O_PATH gives a handle that serves as a starting point for the lookup, not for reading. It
    // closes when this function returns.
    const Platform::UniqueFd folder(::open(resolvedRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto entry = folder ? Platform::openEntryBeneath(folder.get(), relative) : std::nullopt;
    if (!entry)
        throw RPCErrorInfo(RPCErrorInfo::Code::NotFound, "File not found");
    if (entry->isFolder)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "This is a folder");
    size = entry->size;
    return std::move(entry->descriptor);
}

asio::awaitable<std::vector<FileEntry>> listFolder(std::filesystem::path root, std::string path)
{
    const std::filesystem::path folder = resolveProjectPath(path, root);
    // Read before git is started, so a missing folder fails without waiting for two git runs.
    const std::vector<std::string> names = folderNames(folder);
    const std::map<std::string, std::string> statuses = co_await gitStatuses(root);
    const std::string rootPath = resolved(root).string();
    std::vector<FileEntry> entries;
    for (const auto& name : names) {
        if (std::find(listingSkippedNames.begin(), listingSkippedNames.end(), name) != listingSkippedNames.end())
            continue;
        FileEntry entry = entryFor(folder, name, rootPath);
        // Must follow entryFor, because the mark depends on the entry's path and on whether it is
        // a folder.
        entry.gitStatus = gitMark(statuses, entry);
        entries.push_back(std::move(entry));
    }
    sortEntries(entries);
    co_return entries;
}

asio::awaitable<std::map<std::string, std::string>> gitStatuses(std::filesystem::path root)
{
    const std::chrono::duration<double> timeout = gitStatusTimeout;
    // Named: g++ 12 may destroy a temporary of a co_await expression twice.
    std::vector<std::string> prefixArguments{"rev-parse", "--show-prefix"};
    Shell::Result prefix = co_await Shell::runReadOnlyGit(root, std::move(prefixArguments), timeout);
    // Outside a work tree git fails here, and the empty map means that no entry carries a mark.
    if (prefix.status != 0 || prefix.timedOut)
        co_return std::map<std::string, std::string>{};
    // Submodules' own work trees are not examined: git would run a status in each, with the
    // submodule's settings, which the read-only runner does not see. The pathspec keeps the
    // rest of a larger repository out.
    std::vector<std::string> arguments{"status", "--porcelain=v1", "-z", "--untracked-files=all",
        "--ignore-submodules=dirty", "--", "."};
    // --untracked-files=all makes git name each file of a new folder. By default it would name the
    // folder alone, and the files inside would find no key of their own.
    Shell::Result result = co_await Shell::runReadOnlyGit(std::move(root), std::move(arguments), timeout);
    if (result.status != 0 || result.timedOut)
        co_return std::map<std::string, std::string>{};
    co_return belowPrefix(parseGitStatus(result.standardOutput), trimmedLineEnd(prefix.standardOutput));
}

// Each piece is two status letters, a space and a path. The pieces " M src/a.c", "R  new.c" and
// "old.c" give {"new.c": "R", "src/a.c": "M"}.
std::map<std::string, std::string> parseGitStatus(std::string_view porcelain)
{
    std::vector<std::string_view> pieces;
    while (!porcelain.empty()) {
        std::size_t end = porcelain.find('\0');
        if (end != 0)
            pieces.push_back(porcelain.substr(0, end));
        porcelain = end == std::string_view::npos ? std::string_view{} : porcelain.substr(end + 1);
    }
    std::map<std::string, std::string> statuses;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        std::string_view piece = pieces[index];
        // Two letters, a space and at least one character of path make four; anything shorter
        // cannot be a record.
        if (piece.size() < 4)
            continue;
        std::string code(Foundation::UnicodeText::trimmed(piece.substr(0, 2), Foundation::UnicodeText::Spaces::Horizontal));
        statuses[std::string(piece.substr(3))] = code.empty() ? "M" : code;
        // Left in place, the old path would be read as a record of its own: "old.c" would give the
        // key ".c" with the code "ol".
        if (code.starts_with('R'))
            ++index; // The next piece is the path before the rename.
    }
    return statuses;
}

FileContent readFileContent(const std::filesystem::path& root, const std::filesystem::path& file, std::string path,
                            std::int64_t maxBytes)
{
    std::int64_t size = 0;
    Platform::UniqueFd descriptor = openProjectFile(root, file, size);
    // A negative request reads nothing, and one above maxReadBytes is lowered to it.
    const auto limit = std::clamp<std::int64_t>(maxBytes, 0, AmbrelProtocol::FilesReadParams::maxReadBytes);
    const std::string bytes = readPrefix(descriptor.get(), static_cast<std::size_t>(limit), static_cast<std::size_t>(size));
    // `size` is the file's size when it was opened. A failed read returns no bytes and therefore
    // also counts as truncated, unless the file was empty.
    const bool readStoppedInside = static_cast<std::int64_t>(bytes.size()) < size;

    // Judged by the file name alone; the bytes come into play in mayBeText.
    Platform::Desktop::FileType type = Platform::Desktop::FileType::forFileName(file.filename().string());
    std::string mimeType = type.preferredMIMEType.value_or(std::string(octetStream));

    FileContent content;
    content.path = std::move(path);
    content.mimeType = mimeType;
    content.size = size;
    content.truncated = readStoppedInside;
    // Images go out as bytes even when their format is written as text.
    if (mayBeText(type, bytes) && !type.conformsToImage) {
        if (std::optional<std::string> text = textOf(bytes, readStoppedInside)) {
            content.text = std::move(text);
            // Content that proved to be text is announced as such: a file without a known type,
            // first "application/octet-stream", becomes "text/plain".
            if (!mimeType.starts_with("text/"))
                content.mimeType = plainText;
            return content;
        }
    }
    // Reached by images, by bytes that do not look like text and by those textOf could not accept
    // as UTF-8.
    content.data = Foundation::Bytes::fromString(bytes);
    return content;
}

} // namespace Ambrel::Support
