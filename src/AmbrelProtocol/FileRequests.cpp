#include "AmbrelProtocol/FileRequests.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {

constexpr std::int64_t minSearchLimit = 1;
constexpr std::int64_t maxSearchLimit = 40;
constexpr std::int64_t maxTunnelPort = 65535;
constexpr std::string_view defaultStaticPage = "index.html";

RPCErrorInfo invalidPath()
{
    return {RPCErrorInfo::Code::Invalid, "Invalid path"};
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
        [](char expected, char actual) {
            return expected == std::tolower(static_cast<unsigned char>(actual));
        });
}

} // namespace

std::size_t FilesSearchParams::boundedLimit() const
{
    return static_cast<std::size_t>(std::clamp(limit, minSearchLimit, maxSearchLimit));
}

std::size_t FilesReadParams::byteLimit() const
{
    return static_cast<std::size_t>(std::clamp<std::int64_t>(maxBytes, 0, maxReadBytes));
}

std::string FilesReadParams::attachmentName() const
{
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos)
        throw invalidPath();
    const auto slash = path.find_last_of('/', end);
    const auto begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end + 1 - begin);
}

std::string PreviewStartParams::staticPage() const
{
    return path.value_or(std::string(defaultStaticPage));
}

void PreviewStartParams::validatePath() const
{
    if (path && path->find("..") != std::string::npos)
        throw invalidPath();
}

bool isHTMLPagePath(std::string_view path)
{
    return endsWithIgnoringCase(path, ".html") || endsWithIgnoringCase(path, ".htm");
}

std::uint16_t TunnelOpenParams::validatedPort() const
{
    if (port < 1 || port > maxTunnelPort)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "Invalid port");
    return static_cast<std::uint16_t>(port);
}

void MemoryFileWriteParams::validate() const
{
    if (std::find(memoryFileNames.begin(), memoryFileNames.end(), path) == memoryFileNames.end())
        throw RPCErrorInfo(RPCErrorInfo::Code::Forbidden, "Only agent memory files can be edited");
    if (text.size() >= tooLargeBytes)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "File is too large");
}

void to_json(nlohmann::json& json, const FilesListParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "projectId", params.projectId);
    writeRequired(json, "path", params.path);
}

void from_json(const nlohmann::json& json, FilesListParams& params)
{
    readRequired(json, "projectId", params.projectId);
    readRequired(json, "path", params.path);
}

void to_json(nlohmann::json& json, const FilesListResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "entries", result.entries);
}

void from_json(const nlohmann::json& json, FilesListResult& result)
{
    readRequired(json, "entries", result.entries);
}

void to_json(nlohmann::json& json, const FilesSearchParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "projectId", params.projectId);
    writeRequired(json, "query", params.query);
    writeRequired(json, "limit", params.limit);
}

void from_json(const nlohmann::json& json, FilesSearchParams& params)
{
    readRequired(json, "projectId", params.projectId);
    readRequired(json, "query", params.query);
    readRequired(json, "limit", params.limit);
}

void to_json(nlohmann::json& json, const FilesReadParams& params)
{
    json = nlohmann::json::object();
    writeOptional(json, "projectId", params.projectId);
    writeRequired(json, "path", params.path);
    writeRequired(json, "maxBytes", params.maxBytes);
}

void from_json(const nlohmann::json& json, FilesReadParams& params)
{
    readOptional(json, "projectId", params.projectId);
    readRequired(json, "path", params.path);
    readRequired(json, "maxBytes", params.maxBytes);
}

void to_json(nlohmann::json& json, const PreviewStartParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "projectId", params.projectId);
    writeOptional(json, "path", params.path);
    writeOptional(json, "staticOnly", params.staticOnly);
}

void from_json(const nlohmann::json& json, PreviewStartParams& params)
{
    readRequired(json, "projectId", params.projectId);
    readOptional(json, "path", params.path);
    readOptional(json, "staticOnly", params.staticOnly);
}

void to_json(nlohmann::json& json, const PreviewInfo& info)
{
    json = nlohmann::json::object();
    writeRequired(json, "port", info.port);
    writeRequired(json, "path", info.path);
    writeRequired(json, "kind", info.kind);
    writeOptional(json, "command", info.command);
    writeOptional(json, "otherPorts", info.otherPorts);
    writeOptional(json, "services", info.services);
    writeOptional(json, "warning", info.warning);
}

void from_json(const nlohmann::json& json, PreviewInfo& info)
{
    readRequired(json, "port", info.port);
    readRequired(json, "path", info.path);
    readRequired(json, "kind", info.kind);
    readOptional(json, "command", info.command);
    readOptional(json, "otherPorts", info.otherPorts);
    readOptional(json, "services", info.services);
    readOptional(json, "warning", info.warning);
}

void to_json(nlohmann::json& json, const PreviewLogsResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "text", result.text);
}

void from_json(const nlohmann::json& json, PreviewLogsResult& result)
{
    readRequired(json, "text", result.text);
}

void to_json(nlohmann::json& json, const StaticSiteInfo& site)
{
    json = nlohmann::json::object();
    writeRequired(json, "projectId", site.projectId);
    writeRequired(json, "projectName", site.projectName);
    writeRequired(json, "path", site.path);
}

void from_json(const nlohmann::json& json, StaticSiteInfo& site)
{
    readRequired(json, "projectId", site.projectId);
    readRequired(json, "projectName", site.projectName);
    readRequired(json, "path", site.path);
}

void to_json(nlohmann::json& json, const PortsListResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "ports", result.ports);
    writeOptional(json, "staticSites", result.staticSites);
}

void from_json(const nlohmann::json& json, PortsListResult& result)
{
    readRequired(json, "ports", result.ports);
    readOptional(json, "staticSites", result.staticSites);
}

void to_json(nlohmann::json& json, const TunnelOpenParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "port", params.port);
    writeRequired(json, "tunnelId", params.tunnelId);
}

void from_json(const nlohmann::json& json, TunnelOpenParams& params)
{
    readRequired(json, "port", params.port);
    readRequired(json, "tunnelId", params.tunnelId);
}

void to_json(nlohmann::json& json, const TunnelRef& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "tunnelId", params.tunnelId);
}

void from_json(const nlohmann::json& json, TunnelRef& params)
{
    readRequired(json, "tunnelId", params.tunnelId);
}

void to_json(nlohmann::json& json, const CronListResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "tasks", result.tasks);
}

void from_json(const nlohmann::json& json, CronListResult& result)
{
    readRequired(json, "tasks", result.tasks);
}

void to_json(nlohmann::json& json, const CronDeleteParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", params.id);
}

void from_json(const nlohmann::json& json, CronDeleteParams& params)
{
    readRequired(json, "id", params.id);
}

void to_json(nlohmann::json& json, const MemoryFile& file)
{
    json = nlohmann::json::object();
    writeRequired(json, "path", file.path);
    writeRequired(json, "exists", file.exists);
    writeRequired(json, "text", file.text);
}

void from_json(const nlohmann::json& json, MemoryFile& file)
{
    readRequired(json, "path", file.path);
    readRequired(json, "exists", file.exists);
    readRequired(json, "text", file.text);
}

void to_json(nlohmann::json& json, const MemoryFilesListParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "projectId", params.projectId);
}

void from_json(const nlohmann::json& json, MemoryFilesListParams& params)
{
    readRequired(json, "projectId", params.projectId);
}

void to_json(nlohmann::json& json, const MemoryFilesListResult& result)
{
    json = nlohmann::json::object();
    writeRequired(json, "files", result.files);
}

void from_json(const nlohmann::json& json, MemoryFilesListResult& result)
{
    readRequired(json, "files", result.files);
}

void to_json(nlohmann::json& json, const MemoryFileWriteParams& params)
{
    json = nlohmann::json::object();
    writeRequired(json, "projectId", params.projectId);
    writeRequired(json, "path", params.path);
    writeRequired(json, "text", params.text);
}

void from_json(const nlohmann::json& json, MemoryFileWriteParams& params)
{
    readRequired(json, "projectId", params.projectId);
    readRequired(json, "path", params.path);
    readRequired(json, "text", params.text);
}

} // namespace AmbrelProtocol
