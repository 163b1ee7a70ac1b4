#pragma once

#include "AmbrelProtocol/ProjectSyncProgress.hpp"
#include "Platform/Uptime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Exclusions the system suggests for a project folder outside git: files too large to travel
// and folders that hold too much, written as the first version of the sync exclusion file of a
// folder that has none. Stateless; the scan blocks the calling thread.
namespace AmbrelClient::ProjectAutoExclusions {

// A file larger than this is suggested.
inline constexpr std::int64_t fileLimit = 32 * 1024 * 1024;
// A folder whose counted size reaches this is suggested.
inline constexpr std::int64_t directoryLimit = 512 * 1024 * 1024;
// A folder with more counted entries than this is suggested.
inline constexpr std::int64_t entryLimit = 5000;
// The whole scan must end within this many seconds of its start.
inline constexpr double timeLimitSeconds = 30;
// Progress is reported after every this many files.
inline constexpr std::int64_t progressStep = 64;

inline constexpr std::string_view fileReason = "File exceeds 32 MiB";
inline constexpr std::string_view sizeReason = "Directory exceeds 512 MiB of source";
inline constexpr std::string_view entriesReason = "Directory contains more than 5,000 entries";

struct Suggestion {
    // From the scanned root, "/"-separated, no leading "/".
    std::string path;
    bool directory = false;
    // One of the three reasons above.
    std::string reason;
    bool operator==(const Suggestion&) const = default;
};

using Progress = std::function<void(const AmbrelProtocol::ProjectSyncProgress&)>;

// Whether the folder or one above it (the file system's root aside) holds an entry named
// ".git", a folder or a file. Throws std::system_error when such an entry cannot be examined.
bool isInRepository(const std::filesystem::path& folder);

// Scans the root depth first, reading only listings and attributes and following no link,
// and suggests every file over fileLimit and every folder below the root that reaches
// directoryLimit or holds more than entryLimit entries; a suggested folder replaces whatever
// was found inside it and adds nothing to its parent. Names that sync never carries are
// neither entered nor counted. Empty for a root in a git work tree. Reports progress on
// entering each folder and after every progressStep files. Throws RPCErrorInfo (unavailable,
// "Folder preflight took too long. Exclude large folders manually, then preview again.") when
// a folder is entered timeLimitSeconds or later after the start, as the clock tells;
// std::system_error (ECANCELED) once `stop` is requested; the file system's error for a folder
// that cannot be listed or an entry that cannot be examined. Never returns a partial list.
std::vector<Suggestion> suggestions(const std::filesystem::path& root, const Progress& progress = {},
                                    const Platform::UptimeClock& clock = Platform::systemUptimeClock(),
                                    std::stop_token stop = {});

// The exclusion file's text for the suggestions: empty for none; otherwise a header line, then
// for each suggestion a comment with its reason and its rule (a path that no rule can name is
// left out), each line ended by a line feed.
std::string rules(const std::vector<Suggestion>& suggestions);

// Writes the suggestions' rules as the root's exclusion file when the root has none and is not
// in a git work tree, and the scan suggests anything. Never replaces a file, also not one that
// appears during the scan. Throws the refusals of ProjectSyncPaths::resolve, the errors of the
// scan, and std::system_error when the file cannot be written.
void prepare(const std::filesystem::path& root, const Platform::UptimeClock& clock = Platform::systemUptimeClock(),
             std::stop_token stop = {});

} // namespace AmbrelClient::ProjectAutoExclusions
