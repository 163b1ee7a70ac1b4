#pragma once

#include "AmbrelProtocol/FileEntry.hpp"
#include "AmbrelProtocol/PortInfo.hpp"
#include "AmbrelProtocol/ScheduledTask.hpp"
#include "Foundation/FieldMapping.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parameters and results of the requests that reach beyond one session: project files,
// previews, ports, tunnels, scheduled prompts and agent memory files.
namespace AmbrelProtocol {

// "files.list". `path` is relative to the project folder; "" is the folder itself.
struct FilesListParams {
    std::string projectId;
    std::string path;
    bool operator==(const FilesListParams&) const = default;
};

// The result of "files.list" and "files.search".
struct FilesListResult {
    std::vector<FileEntry> entries;
    bool operator==(const FilesListResult&) const = default;
};

// "files.search".
struct FilesSearchParams {
    std::string projectId;
    std::string query;
    std::int64_t limit = 0;

    // The number of hits the host returns at most: 1 to 40.
    std::size_t boundedLimit() const;
    bool operator==(const FilesSearchParams&) const = default;
};

// "files.read". Without a project the last component of `path` names an attachment file.
struct FilesReadParams {
    static constexpr std::int64_t maxReadBytes = 8'000'000;

    std::optional<std::string> projectId;
    std::string path;
    std::int64_t maxBytes = 0;

    // The bytes the host reads at most: `maxBytes` bounded to 0...8,000,000, so a negative
    // count reads nothing.
    std::size_t byteLimit() const;
    // The attachment file named by the last non-empty component of `path`. Throws
    // RPCErrorInfo (invalid) when `path` has none.
    std::string attachmentName() const;
    bool operator==(const FilesReadParams&) const = default;
};

// "preview.start", "preview.stop" and "preview.logs".
struct PreviewStartParams {
    std::string projectId;
    // The HTML page to show, relative to the project folder.
    std::optional<std::string> path;
    // Absent counts as false.
    std::optional<bool> staticOnly;

    bool isStaticOnly() const { return staticOnly.value_or(false); }
    // The page a static preview serves: `path`, or "index.html" when absent.
    std::string staticPage() const;
    // Throws RPCErrorInfo (invalid) for a path that holds "..".
    void validatePath() const;
    bool operator==(const PreviewStartParams&) const = default;
};

// Whether `path` names an HTML page: it ends in ".html" or ".htm", in any letter case.
bool isHTMLPagePath(std::string_view path);

// The result of "preview.start".
struct PreviewInfo {
    // On the host's loopback address.
    std::int64_t port = 0;
    // The URL path to open; begins with "/".
    std::string path;
    // What serves the preview ("static", "custom", "web", ...); the list is open.
    std::string kind;
    // The main service's command line, its arguments joined by spaces.
    std::optional<std::string> command;
    std::optional<std::vector<std::int64_t>> otherPorts;
    // "name: port", or the bare name of a service without a port.
    std::optional<std::vector<std::string>> services;
    // A sentence for the user about a problem found while starting.
    std::optional<std::string> warning;
    bool operator==(const PreviewInfo&) const = default;
};

struct PreviewLogsResult {
    std::string text;
    bool operator==(const PreviewLogsResult&) const = default;
};

// One HTML page of a project that can be previewed as a static site.
struct StaticSiteInfo {
    std::string projectId;
    std::string projectName;
    // Relative to the project folder, "/" between folders.
    std::string path;

    std::string id() const { return projectId + ":" + path; }
    bool operator==(const StaticSiteInfo&) const = default;
};

// The result of "ports.list".
struct PortsListResult {
    std::vector<PortInfo> ports;
    // Absent from hosts that offer no static pages.
    std::optional<std::vector<StaticSiteInfo>> staticSites;
    bool operator==(const PortsListResult&) const = default;
};

// "tunnel.open": the requester chooses the identifier its stream frames will carry.
struct TunnelOpenParams {
    std::int64_t port = 0;
    std::uint32_t tunnelId = 0;

    // Throws RPCErrorInfo (invalid) for a port outside 1...65535.
    std::uint16_t validatedPort() const;
    bool operator==(const TunnelOpenParams&) const = default;
};

// "tunnel.close".
struct TunnelRef {
    std::uint32_t tunnelId = 0;
    bool operator==(const TunnelRef&) const = default;
};

// The result of "cron.list".
struct CronListResult {
    std::vector<ScheduledTask> tasks;
    bool operator==(const CronListResult&) const = default;
};

// "cron.delete".
struct CronDeleteParams {
    std::string id;
    bool operator==(const CronDeleteParams&) const = default;
};

// The names of the agent memory files of a project, in listing order.
inline constexpr std::array<std::string_view, 4> memoryFileNames{"CLAUDE.md", "AGENTS.md", "GEMINI.md", ".cursorrules"};

// One agent memory file of a project; identified by its path.
struct MemoryFile {
    // One of memoryFileNames.
    std::string path;
    bool exists = false;
    // "" when the file does not exist or is not UTF-8.
    std::string text;

    const std::string& id() const { return path; }
    bool operator==(const MemoryFile&) const = default;
};

// "memoryFiles.list".
struct MemoryFilesListParams {
    std::string projectId;
    bool operator==(const MemoryFilesListParams&) const = default;
};

struct MemoryFilesListResult {
    // Always the four files, in the order of memoryFileNames.
    std::vector<MemoryFile> files;
    bool operator==(const MemoryFilesListResult&) const = default;
};

// "memoryFile.write".
struct MemoryFileWriteParams {
    // The smallest text, in UTF-8 bytes, that is too large to write.
    static constexpr std::size_t tooLargeBytes = 512'000;

    std::string projectId;
    std::string path;
    std::string text;

    // Throws RPCErrorInfo: forbidden for a path that is not exactly one of memoryFileNames,
    // invalid for a text of 512,000 bytes or more.
    void validate() const;
    bool operator==(const MemoryFileWriteParams&) const = default;
};

void mapping(Foundation::FieldIO& io, FilesListParams& params);
void mapping(Foundation::FieldIO& io, FilesListResult& result);
void mapping(Foundation::FieldIO& io, FilesSearchParams& params);
void mapping(Foundation::FieldIO& io, FilesReadParams& params);
void mapping(Foundation::FieldIO& io, PreviewStartParams& params);
void mapping(Foundation::FieldIO& io, PreviewInfo& info);
void mapping(Foundation::FieldIO& io, PreviewLogsResult& result);
void mapping(Foundation::FieldIO& io, StaticSiteInfo& site);
void mapping(Foundation::FieldIO& io, PortsListResult& result);
void mapping(Foundation::FieldIO& io, TunnelOpenParams& params);
void mapping(Foundation::FieldIO& io, TunnelRef& params);
void mapping(Foundation::FieldIO& io, CronListResult& result);
void mapping(Foundation::FieldIO& io, CronDeleteParams& params);
void mapping(Foundation::FieldIO& io, MemoryFile& file);
void mapping(Foundation::FieldIO& io, MemoryFilesListParams& params);
void mapping(Foundation::FieldIO& io, MemoryFilesListResult& result);
void mapping(Foundation::FieldIO& io, MemoryFileWriteParams& params);

} // namespace AmbrelProtocol
