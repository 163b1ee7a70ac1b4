/*
 * Builds a flat list of the files and folders below some roots and ranks it against a typed query.
 * Loading takes the roots one after another: it asks git for the files and walks the disk when git
 * gives no answer, then derives the folder entries from the file paths. Searching works purely on
 * the list the caller kept from loading, so it touches no disk and sees no later changes.
 */
#include "Ambrel/Support/ProjectFileIndex.hpp"

#include "Ambrel/Support/Shell.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace Ambrel::Support {

namespace {

using Entry = ProjectFileIndex::Entry;

// Applies to each root separately; several slow roots add up.
constexpr std::chrono::seconds fileListTimeout{15};
// One less than the step between ranks, so length never lifts an entry into the next rank: a name
// prefix match with a path of 2,500 characters scores 1999, still below 2000.
constexpr std::size_t maxScoredLength = 999;

// The values are base scores to which the path length is added; lower is better.
enum class MatchRank : std::size_t { NameEqual = 0, NamePrefix = 1000, NameContains = 2000, PathContains = 3000 };

// Whole names are compared, case included: "build" is skipped, "build.gradle" is not.
bool isSkippedName(std::string_view name)
{
    return name.starts_with('.')
        || std::find(ProjectFileIndex::skippedNames.begin(), ProjectFileIndex::skippedNames.end(), name)
        != ProjectFileIndex::skippedNames.end();
}

// Lower case into `out`, reusing its buffer; ASCII, the common case, without ICU.
void lowerInto(std::string_view text, std::string& out)
{
    if (!Foundation::UnicodeText::isASCII(text)) {
        out = Foundation::UnicodeText::lowercased(text);
        return;
    }
    out.assign(text);
    for (char& character : out)
        if (character >= 'A' && character <= 'Z')
            character = static_cast<char>(character - 'A' + 'a');
}

std::size_t characterLength(std::string_view text)
{
    return Foundation::UnicodeText::isASCII(text) ? text.size() : Foundation::UnicodeText::characterCount(text);
}

// The last component, a folder's without its trailing "/".
std::string_view lastComponent(std::string_view relative)
{
    // "src/app/" gives "app". Without this cut a folder's name would come out empty.
    if (relative.ends_with('/'))
        relative.remove_suffix(1);
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// Expects all three texts in lower case. The tests go from strongest to weakest because a name
// equal to the query would pass the later ones as well. A query with a slash, such as "src/ma",
// can match just the path, since a name holds none.
std::optional<MatchRank> rankOf(std::string_view name, std::string_view path, std::string_view query)
{
    if (name == query)
        return MatchRank::NameEqual;
    if (name.starts_with(query))
        return MatchRank::NamePrefix;
    if (name.find(query) != std::string_view::npos)
        return MatchRank::NameContains;
    if (path.find(query) != std::string_view::npos)
        return MatchRank::PathContains;
    return std::nullopt;
}

// Each folder above a file, once, in the order first met.
void addAncestors(std::string_view path, std::unordered_set<std::string>& seen, std::vector<std::string>& folders)
{
    for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/')) {
        path = path.substr(0, slash);
        // A folder already seen had its own parents added at that time, so the climb can stop.
        // "a/b/c.txt" adds "a/b" and "a"; "a/b/d.txt" then stops at "a/b".
        if (!seen.emplace(path).second)
            return;
        folders.emplace_back(path);
    }
}

void appendRoot(const std::filesystem::path& root, std::vector<std::string> files, std::vector<Entry>& entries)
{
    // Cut before the folders are derived, so no folder is listed for the sake of a file that was
    // dropped.
    if (files.size() > ProjectFileIndex::maxFilesPerRoot)
        files.resize(ProjectFileIndex::maxFilesPerRoot);
    std::unordered_set<std::string> seen;
    std::vector<std::string> folders;
    for (auto& file : files) {
        addAncestors(file, seen, folders);
        // Joined first, because the next line moves the text out of `file`.
        std::filesystem::path url = root / file;
        entries.push_back({std::move(url), std::move(file), false});
    }
    for (auto& folder : folders) {
        std::filesystem::path url = root / folder;
        entries.push_back({std::move(url), std::move(folder) + "/", true});
    }
}

std::vector<Entry> filesDirectlyInRoots(const std::vector<Entry>& entries, std::size_t limit)
{
    std::vector<Entry> found;
    for (const auto& entry : entries)
        if (!entry.isDirectory && entry.relative.find('/') == std::string::npos)
            found.push_back(entry);
    // Sorted before the cut, so the limit keeps the first names in order rather than the first
    // ones listed.
    Foundation::UnicodeText::sortInStandardOrder(found, [](const Entry& entry) -> const std::string& {
        return entry.relative;
    });
    if (found.size() > limit)
        found.resize(limit);
    return found;
}

} // namespace

asio::awaitable<std::vector<Entry>> ProjectFileIndex::load(std::vector<std::filesystem::path> roots)
{
    std::vector<Entry> entries;
    for (const auto& root : roots) {
        auto listing = gitFiles(root);
        std::optional<std::vector<std::string>> files = co_await std::move(listing);
        // An empty list from git is an answer and stands; the walk replaces git just when it gave
        // none.
        appendRoot(root, files ? std::move(*files) : scanFiles(root), entries);
    }
    co_return entries;
}

asio::awaitable<std::optional<std::vector<std::string>>> ProjectFileIndex::gitFiles(std::filesystem::path root)
{
    std::vector<std::string> arguments{"ls-files", "--cached", "--others", "--exclude-standard", "-z"};
    const std::chrono::duration<double> timeout = fileListTimeout;
    const Shell::Result listed = co_await Shell::runReadOnlyGit(std::move(root), std::move(arguments), timeout);
    // What git printed before failing or running out of time is discarded, so a partial list is
    // not taken for the whole.
    if (listed.status != 0 || listed.timedOut)
        co_return std::nullopt;
    std::vector<std::string> files;
    // With -z each path ends in a NUL and is not quoted, so names with line breaks or accents
    // arrive unchanged.
    for (auto piece : Foundation::UnicodeText::split(
             listed.standardOutput, '\0', Foundation::UnicodeText::EmptyPieces::Drop))
        files.emplace_back(piece);
    co_return files;
}

std::vector<std::string> ProjectFileIndex::scanFiles(const std::filesystem::path& root)
{
    std::vector<std::string> files;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    if (error)
        return files;
    std::string prefix = root.string();
    if (!prefix.ends_with('/'))
        prefix += '/';
    for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        // An error in the middle of the walk ends it, and the files gathered so far are returned.
        if (error)
            break;
        const std::filesystem::path& item = walk->path();
        if (isSkippedName(item.filename().string())) {
            // Must come before the loop's increment, which would otherwise step into the folder. A
            // plain file with a skipped name is left out as well.
            walk.disable_recursion_pending();
            continue;
        }
        std::error_code statusError;
        // A link is listed as a file and never entered.
        if (walk->symlink_status(statusError).type() == std::filesystem::file_type::directory)
            continue;
        const std::string full = item.string();
        files.push_back(full.starts_with(prefix) ? full.substr(prefix.size()) : full);
        if (files.size() >= maxFilesPerRoot)
            break;
    }
    return files;
}

std::vector<Entry> ProjectFileIndex::search(const std::vector<Entry>& entries, std::string_view query, std::size_t limit)
{
    std::string lowerQuery;
    lowerInto(query, lowerQuery);
    if (lowerQuery.empty())
        return filesDirectlyInRoots(entries, limit);

    // For "main": a file "main" scores 0 + 4, "src/main.cpp" 1000 + 12, "src/domain.h" 2000 + 12
    // and "main/x.c" 3000 + 8. Indexes are kept instead of entries, so sorting copies no paths.
    std::vector<std::pair<std::size_t, std::size_t>> scored; // Score, index.
    std::string lowerPath;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        lowerInto(entries[index].relative, lowerPath);
        const auto rank = rankOf(lastComponent(lowerPath), lowerPath, lowerQuery);
        if (!rank)
            continue;
        scored.emplace_back(static_cast<std::size_t>(*rank) + std::min(characterLength(lowerPath), maxScoredLength), index);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& first, const auto& second) {
        return first.first < second.first;
    });
    std::vector<Entry> found;
    for (std::size_t position = 0; position < scored.size() && position < limit; ++position)
        found.push_back(entries[scored[position].second]);
    return found;
}

} // namespace Ambrel::Support
