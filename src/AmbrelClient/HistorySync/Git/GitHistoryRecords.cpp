/*
 * Parses git index records into a map by path and holds the path and ordering rules that go with
 * them. Paths are taken apart into non-empty components, so doubled, leading and trailing slashes
 * make no difference to depth, parent or last component. Nothing is kept between calls, and only
 * removeQuietly touches the disk.
 */
#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <system_error>

namespace AmbrelClient::GitHistoryRecords {

namespace {

using AmbrelProtocol::RPCErrorInfo;

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator)
{
    return Foundation::UnicodeText::split(text, separator, Foundation::UnicodeText::EmptyPieces::Drop);
}

// The number of non-empty components.
std::size_t depth(std::string_view path)
{
    // Counts the characters that begin a component, so "a//b/" has depth 2. No list is built,
    // which matters as sorting calls this for each comparison.
    std::size_t count = 0;
    for (std::size_t index = 0; index < path.size(); ++index) {
        if (path[index] != '/' && (index == 0 || path[index - 1] == '/'))
            ++count;
    }
    return count;
}

RPCErrorInfo invalidIndex()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid private source index.");
}

} // namespace

Tree readSourceIndex(std::string_view index)
{
    // The records and fields below are views into this copy, so it must live until the loop ends.
    const std::string text = Foundation::UnicodeText::repairedUTF8(index);
    Tree tree;
    for (const std::string_view record : nonEmptyPieces(text, '\0')) {
        // Only the first tab separates, so a path may hold tabs itself.
        const std::size_t tab = record.find('\t');
        if (tab == std::string_view::npos)
            throw invalidIndex();
        const std::vector<std::string_view> fields = nonEmptyPieces(record.substr(0, tab), ' ');
        if (fields.size() != 2)
            throw invalidIndex();
        tree.insert_or_assign(std::string(record.substr(tab + 1)), TreeEntry{std::string(fields[0]), std::string(fields[1])});
    }
    return tree;
}

std::string parentFolder(std::string_view path)
{
    const std::vector<std::string_view> components = nonEmptyPieces(path, '/');
    // An empty path has no last component to leave out, and stepping back from its end would be
    // invalid.
    std::vector<std::string> folders(components.begin(), components.end() - (components.empty() ? 0 : 1));
    return Foundation::UnicodeText::joined(folders, "/");
}

std::string lastComponent(std::string_view path)
{
    const std::vector<std::string_view> components = nonEmptyPieces(path, '/');
    return components.empty() ? std::string() : std::string(components.back());
}

std::string zeroObjectId(std::string_view objectId)
{
    return std::string(objectId.size(), '0');
}

void sortInIndexOrder(std::vector<std::string>& records)
{
    Foundation::UnicodeText::sortInStandardOrder(records, [](const std::string& record) {
        // Without a tab, find gives npos, which plus 1 wraps to 0, so the whole record is its sort
        // key.
        return std::string_view(record).substr(std::min(record.find('\t') + 1, record.size()));
    });
}

bool isDeeper(std::string_view first, std::string_view second)
{
    return depth(first) > depth(second);
}

std::vector<std::string> deepestFirst(std::vector<std::string> paths)
{
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& first, const std::string& second) { return isDeeper(first, second); });
    return paths;
}

void removeQuietly(const std::filesystem::path& path)
{
    // With an error code passed, file system failures are stored there instead of thrown.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace AmbrelClient::GitHistoryRecords
