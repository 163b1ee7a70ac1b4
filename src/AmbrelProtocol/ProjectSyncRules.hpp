#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

// The rules of project synchronisation that both Macs apply: limits, the names automatic
// synchronisation leaves out, the names no manual transfer may touch and path validation. Name
// rules compare after full Unicode lower-casing.
namespace AmbrelProtocol::ProjectSyncRules {

constexpr std::int64_t maxFiles = 5000;
// One file in automatic synchronisation.
constexpr std::int64_t maxFileBytes = 32 * 1024 * 1024;
// One file in a manual transfer.
constexpr std::int64_t maxManualFileBytes = 1024 * 1024 * 1024;
constexpr std::int64_t maxManifestBytes = 1024 * 1024;
// One piece of file content on the wire.
constexpr std::int64_t chunkBytes = 48 * 1024;
// One piece of an upload's content in a sync data stream frame: whole read chunks, well inside
// the relay's envelope limit.
constexpr std::int64_t streamChunkBytes = 10 * chunkBytes;

// The 34 names that automatic synchronisation never carries, as written.
const std::set<std::string>& excludedNames();

// Whether automatic synchronisation leaves out a file or folder of this name: an excluded
// name, ".env" or a name beginning with ".env.", in any case.
bool excludes(std::string_view name);

// Whether no manual transfer may touch this name: version control, credentials, the backups
// folder, environment files and in-flight transfer files, in any case.
bool protects(std::string_view name);

// Checks a project-relative path that crosses the wire: not empty, relative, no NUL, no empty,
// "." or ".." component, and no protected (manual) or excluded (automatic) component. Throws
// RPCErrorInfo (invalid, "Invalid or excluded project sync path: " and the path as given).
void validate(const std::string& path, bool manual);

// Checks only the form of validate: not empty, relative, no NUL, no empty, "." or ".."
// component; names are not judged. Throws the same RPCErrorInfo.
void validateForm(const std::string& path);

} // namespace AmbrelProtocol::ProjectSyncRules
