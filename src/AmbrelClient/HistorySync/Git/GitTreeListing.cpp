/*
 * Turns git's NUL-separated tree listing into a map from path to mode and object id, throwing at
 * the first record it cannot accept. Each record passes the field checks, the path rules and the
 * collision check, in that order, before it is stored. PathCollisions keeps the prefixes of
 * earlier paths, so one object serves one set of paths.
 */
#include "AmbrelClient/HistorySync/Git/GitTreeListing.hpp"

#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"

#include <charconv>
#include <optional>
#include <vector>

namespace AmbrelClient::GitTreeListing {

namespace {

using AmbrelProtocol::RPCErrorInfo;
namespace UnicodeText = Foundation::UnicodeText;

RPCErrorInfo unsupportedEntry()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Invalid,
                        "Project history contains an unsupported file, symbolic link or file over 32 MiB.");
}

std::string collisionKey(std::string_view prefix)
{
    // Composing first gives "E" plus a combining acute and a single "é" the same key.
    return UnicodeText::caseFolded(UnicodeText::normalizedNFC(prefix));
}

bool isFileSize(std::string_view text)
{
    std::int64_t size = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    // Requiring the parse to end at the last character refuses "12k", and a number too large for
    // the type sets error. 33554432 passes, 33554433 does not.
    return error == std::errc() && end == text.data() + text.size() && size >= 0 && size <= maxFileBytes;
}

// Whitespace as git's listing separates the fields before the tab.
std::vector<std::string_view> listedFields(std::string_view head)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < head.size()) {
        const std::size_t begin = head.find_first_not_of(" \t\n\r\v\f", start);
        if (begin == std::string_view::npos)
            break;
        const std::size_t end = std::min(head.find_first_of(" \t\n\r\v\f", begin), head.size());
        fields.push_back(head.substr(begin, end - begin));
        start = end;
    }
    return fields;
}

// The entry of an accepted record; the record's path is what follows the first tab.
GitHistoryRecords::TreeEntry acceptedEntry(std::string_view record, std::size_t tab)
{
    // This also protects read, where npos + 1 would wrap to 0 and take the whole record as the
    // path.
    if (tab == std::string_view::npos)
        throw unsupportedEntry();
    const std::vector<std::string_view> fields = listedFields(record.substr(0, tab));
    if (fields.size() != 4 || (fields[0] != "100644" && fields[0] != "100755") || fields[1] != "blob"
        || !isFileSize(fields[3]))
        throw unsupportedEntry();
    return {std::string(fields[0]), std::string(fields[2])};
}

} // namespace

void PathCollisions::add(std::string_view path)
{
    std::string prefix;
    for (const std::string_view component : UnicodeText::split(path, '/', UnicodeText::EmptyPieces::Drop)) {
        if (!prefix.empty())
            prefix += '/';
        prefix += component;
        // The first spelling stays as the value. After "src/a.cpp", the path "Src/b.cpp" finds
        // "src" under its key and throws at the folder.
        const auto [known, added] = prefixes_.try_emplace(collisionKey(prefix), prefix);
        if (added || known->second == prefix)
            continue;
        // Spellings that differ in case are not canonically equal, so they still throw under
        // Forms::Same.
        if (forms_ == Forms::Same && UnicodeText::canonicallyEqual(known->second, prefix))
            continue;
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Case or Unicode path collision: " + known->second + " / "
                                                            + prefix + ". Rename one before synchronization.");
    }
}

GitHistoryRecords::Tree read(std::string_view listing)
{
    // The record views point into this string, so it must outlive the loop.
    const std::string text = UnicodeText::repairedUTF8(listing);
    GitHistoryRecords::Tree tree;
    // The path each composed form was last stored under.
    std::map<std::string, std::string> storedPaths;
    PathCollisions collisions(PathCollisions::Forms::Same);
    for (const std::string_view record : UnicodeText::split(text, '\0', UnicodeText::EmptyPieces::Drop)) {
        const std::size_t tab = record.find('\t');
        GitHistoryRecords::TreeEntry entry = acceptedEntry(record, tab);
        std::string path(record.substr(tab + 1));
        AmbrelProtocol::ProjectSyncRules::validate(path, false);
        collisions.add(path);
        auto [stored, added] = storedPaths.try_emplace(UnicodeText::normalizedNFC(path), path);
        if (!added) {
            // The tree is keyed by exact spelling, so without this erase both forms of one path
            // would remain. The new spelling is then noted for a third form to replace.
            tree.erase(stored->second);
            stored->second = path;
        }
        tree.insert_or_assign(std::move(path), std::move(entry));
    }
    if (tree.size() > maxFiles)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Project history exceeds the 5,000 source file limit.");
    return tree;
}

} // namespace AmbrelClient::GitTreeListing
