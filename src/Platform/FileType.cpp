/*
 * Answers what an extension stands for from tables that are parsed out of the MIME folders on the
 * first lookup and then kept, unchanged, for the life of the process. A lookup goes from the
 * lower-cased extension to one type, then follows aliases and parent types to collect all it is a
 * kind of. The text and image flags are read off that set, so they depend on the subclass data as
 * much as on the type's own name.
 */
#include "Platform/FileType.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

namespace Platform {

namespace {

struct MIMEDatabase {
    // Lower-cased extension to the type of its heaviest glob ("*.png" gives "png").
    std::map<std::string, std::string> typeByExtension;
    // Child to parent; a multimap because one type may have several parents.
    std::multimap<std::string, std::string> parents;
    std::map<std::string, std::string> canonicalByAlias;
};

std::string lowercased(std::string_view text)
{
    std::string lowered(text);
    // The parameter is an unsigned char because tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return lowered;
}

std::vector<std::filesystem::path> databaseFolders()
{
    std::string dataFolders = "/usr/local/share:/usr/share";
    if (const char* configured = std::getenv("XDG_DATA_DIRS"); configured && *configured)
        dataFolders = configured;
    std::vector<std::filesystem::path> folders;
    std::size_t start = 0;
    // Splits at colons and skips empty parts: "/a::/b" gives "/a/mime" and "/b/mime". The last
    // part has no colon, so its end is the size of the text, and the next start lies past it and
    // ends the loop.
    while (start <= dataFolders.size()) {
        std::size_t end = std::min(dataFolders.find(':', start), dataFolders.size());
        if (end > start)
            folders.push_back(std::filesystem::path(dataFolders.substr(start, end - start)) / "mime");
        start = end + 1;
    }
    return folders;
}

// "weight:type:glob[:flags]" lines, heaviest first; the first claim of an extension wins.
void readGlobs(const std::filesystem::path& file, MIMEDatabase& database)
{
    std::ifstream input(file);
    std::vector<std::tuple<int, std::string, std::string>> claims;
    for (std::string line; std::getline(input, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        std::size_t first = line.find(':');
        std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        // In "50:text/x-csrc:*.c:cs" the colons are at 2, 14 and 18, so the glob is the 3
        // characters from 15, "*.c". Without flags the last find gives npos, and substr stops at
        // the end of the line.
        std::string glob = line.substr(second + 1, line.find(':', second + 1) - second - 1);
        // Only plain "*.ext" globs fit a lookup by extension; "*.tar.gz" and whole names such as
        // "makefile" are left out.
        if (!glob.starts_with("*.") || glob.find_first_of("*?[.", 2) != std::string::npos)
            continue;
        // atoi stops at the first colon, so the whole line can be passed to read the weight.
        claims.emplace_back(std::atoi(line.c_str()), line.substr(first + 1, second - first - 1), lowercased(glob.substr(2)));
    }
    // Stable, so claims of equal weight keep the order of the file.
    std::stable_sort(claims.begin(), claims.end(),
                     [](const auto& left, const auto& right) { return std::get<0>(left) > std::get<0>(right); });
    // emplace never overwrites, so an earlier folder's claim also beats a heavier one from a later
    // folder.
    for (const auto& [weight, type, extension] : claims)
        database.typeByExtension.emplace(extension, type);
}

// "first second" lines.
template <typename Store>
void readPairs(const std::filesystem::path& file, Store store)
{
    std::ifstream input(file);
    std::string first;
    std::string second;
    while (input >> first >> second)
        store(first, second);
}

MIMEDatabase loadDatabase()
{
    MIMEDatabase database;
    for (const auto& folder : databaseFolders()) {
        readGlobs(folder / "globs2", database);
        readPairs(folder / "subclasses", [&](const std::string& child, const std::string& parent) {
            database.parents.emplace(child, parent);
        });
        readPairs(folder / "aliases", [&](const std::string& alias, const std::string& canonical) {
            database.canonicalByAlias.emplace(alias, canonical);
        });
    }
    return database;
}

const MIMEDatabase& database()
{
    // The initialisation of a local static runs once even when several threads make the first
    // call.
    static const MIMEDatabase loaded = loadDatabase();
    return loaded;
}

// The type and every type it is a kind of; every text type is a kind of plain text.
std::set<std::string> ancestry(const MIMEDatabase& database, const std::string& type)
{
    std::set<std::string> seen;
    std::vector<std::string> pending{type};
    while (!pending.empty()) {
        std::string current = pending.back();
        pending.pop_back();
        if (auto alias = database.canonicalByAlias.find(current); alias != database.canonicalByAlias.end())
            current = alias->second;
        // A type already seen is not expanded again, which ends the walk when parents form a cycle
        // or meet in a common ancestor.
        if (!seen.insert(current).second)
            continue;
        if (current.starts_with("text/"))
            pending.push_back("text/plain");
        auto [begin, end] = database.parents.equal_range(current);
        for (auto parent = begin; parent != end; ++parent)
            pending.push_back(parent->second);
    }
    return seen;
}

} // namespace

FileType FileType::forExtension(std::string_view extension)
{
    const MIMEDatabase& mime = database();
    auto found = mime.typeByExtension.find(lowercased(extension));
    if (found == mime.typeByExtension.end())
        return FileType{};
    std::set<std::string> kinds = ancestry(mime, found->second);
    // Both flags can hold at once, as for an image type whose parents lead to plain text.
    bool isImage = std::any_of(kinds.begin(), kinds.end(), [](const std::string& kind) { return kind.starts_with("image/"); });
    return FileType{found->second, kinds.count("text/plain") > 0, isImage};
}

} // namespace Platform
