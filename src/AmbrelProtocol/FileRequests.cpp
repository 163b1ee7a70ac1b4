/*
 * Maps request and result structs to their keys and holds the checks that turn raw request values
 * into usable ones. The mappings apply no limits: a decoded limit, port, path or text stays as
 * sent until the matching method is called. Some methods bound a value silently, such as
 * boundedLimit and byteLimit, while others throw RPCErrorInfo, such as validatedPort and validate.
 * Code that serves a request therefore has to call them before using the fields.
 */
#include "AmbrelProtocol/FileRequests.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/FieldIO.hpp"

#include <algorithm>
#include <cctype>

namespace AmbrelProtocol {

namespace {

constexpr std::int64_t minSearchLimit = 1;
constexpr std::int64_t maxSearchLimit = 40;
constexpr std::int64_t maxTunnelPort = 65535;
constexpr std::string_view defaultStaticPage = "index.html";

RPCErrorInfo invalidPath()
{
    return {RPCErrorInfo::Code::Invalid, "Invalid path"};
}

// The suffix must be given in lower case, because only the characters of text are lowered before
// comparing.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    // Without this check a short text would put the start of the comparison before its first
    // character.
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
        [](char expected, char actual) {
            // The cast is needed because std::tolower is undefined for negative values, which a
            // plain char can hold for non-ASCII bytes.
            return expected == std::tolower(static_cast<unsigned char>(actual));
        });
}

} // namespace

std::size_t FilesSearchParams::boundedLimit() const
{
    // Clamping comes before the cast, since a negative limit would turn into a huge unsigned
    // number: -5 gives 1, 100 gives 40.
    return static_cast<std::size_t>(std::clamp(limit, minSearchLimit, maxSearchLimit));
}

std::size_t FilesReadParams::byteLimit() const
{
    return static_cast<std::size_t>(std::clamp<std::int64_t>(maxBytes, 0, maxReadBytes));
}

std::string FilesReadParams::attachmentName() const
{
    // Trailing slashes are skipped first. For "dir/file.txt/" end is 11, slash is 3 and begin is
    // 4, so the 8 characters "file.txt" are returned.
    const auto end = path.find_last_not_of('/');
    // Reached for an empty path and for one made only of slashes.
    if (end == std::string::npos)
        throw invalidPath();
    const auto slash = path.find_last_of('/', end);
    const auto begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end + 1 - begin);
}

std::string PreviewStartParams::staticPage() const
{
    // Only an absent path gets the default; a present but empty one is returned as it is.
    return path.value_or(std::string(defaultStaticPage));
}

void PreviewStartParams::validatePath() const
{
    // Matches the two dots anywhere, so "a..b.html" is refused as well as "../b.html". An absent
    // path passes.
    if (path && path->find("..") != std::string::npos)
        throw invalidPath();
}

bool isHTMLPagePath(std::string_view path)
{
    // Both endings are tested because ".htm" is not a suffix of "page.html".
    return endsWithIgnoringCase(path, ".html") || endsWithIgnoringCase(path, ".htm");
}

std::uint16_t TunnelOpenParams::validatedPort() const
{
    // The range is checked before narrowing to 16 bits, where 65536 would wrap to 0.
    if (port < 1 || port > maxTunnelPort)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid port");
    return static_cast<std::uint16_t>(port);
}

void MemoryFileWriteParams::validate() const
{
    // The name is checked before the size, so an unlisted path with an oversized text is reported
    // as forbidden.
    if (std::find(memoryFileNames.begin(), memoryFileNames.end(), path) == memoryFileNames.end())
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Only agent memory files can be edited");
    // The limit itself is refused: 511,999 bytes pass, 512,000 do not.
    if (text.size() >= tooLargeBytes)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "File is too large");
}

void mapping(Foundation::FieldIO& io, FilesListParams& params)
{
    io.required("projectId", params.projectId);
    io.required("path", params.path);
}

void mapping(Foundation::FieldIO& io, FilesListResult& result)
{
    io.required("entries", result.entries);
}

void mapping(Foundation::FieldIO& io, FilesSearchParams& params)
{
    io.required("projectId", params.projectId);
    io.required("query", params.query);
    io.required("limit", params.limit);
}

void mapping(Foundation::FieldIO& io, FilesReadParams& params)
{
    // Optional because a read without a project refers to an attachment, whose name comes from
    // attachmentName.
    io.optional("projectId", params.projectId);
    io.required("path", params.path);
    io.required("maxBytes", params.maxBytes);
}

void mapping(Foundation::FieldIO& io, PreviewStartParams& params)
{
    io.required("projectId", params.projectId);
    io.optional("path", params.path);
    io.optional("staticOnly", params.staticOnly);
}

void mapping(Foundation::FieldIO& io, PreviewInfo& info)
{
    io.required("port", info.port);
    io.required("path", info.path);
    io.required("kind", info.kind);
    io.optional("command", info.command);
    io.optional("otherPorts", info.otherPorts);
    io.optional("services", info.services);
    io.optional("warning", info.warning);
}

void mapping(Foundation::FieldIO& io, PreviewLogsResult& result)
{
    io.required("text", result.text);
}

void mapping(Foundation::FieldIO& io, StaticSiteInfo& site)
{
    io.required("projectId", site.projectId);
    io.required("projectName", site.projectName);
    io.required("path", site.path);
}

void mapping(Foundation::FieldIO& io, PortsListResult& result)
{
    io.required("ports", result.ports);
    io.optional("staticSites", result.staticSites);
}

void mapping(Foundation::FieldIO& io, TunnelOpenParams& params)
{
    io.required("port", params.port);
    io.required("tunnelId", params.tunnelId);
}

void mapping(Foundation::FieldIO& io, TunnelRef& params)
{
    io.required("tunnelId", params.tunnelId);
}

void mapping(Foundation::FieldIO& io, CronListResult& result)
{
    io.required("tasks", result.tasks);
}

void mapping(Foundation::FieldIO& io, CronDeleteParams& params)
{
    io.required("id", params.id);
}

void mapping(Foundation::FieldIO& io, MemoryFile& file)
{
    io.required("path", file.path);
    io.required("exists", file.exists);
    io.required("text", file.text);
}

void mapping(Foundation::FieldIO& io, MemoryFilesListParams& params)
{
    io.required("projectId", params.projectId);
}

void mapping(Foundation::FieldIO& io, MemoryFilesListResult& result)
{
    io.required("files", result.files);
}

void mapping(Foundation::FieldIO& io, MemoryFileWriteParams& params)
{
    io.required("projectId", params.projectId);
    io.required("path", params.path);
    io.required("text", params.text);
}

} // namespace AmbrelProtocol
