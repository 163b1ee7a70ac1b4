#pragma once

#include "AmbrelClient/ProjectSync/GitRunLimits.hpp"
#include "AmbrelProtocol/ProjectSyncProgress.hpp"
#include "Platform/Uptime.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Which files of a project are source: the scanner, the sync exclusion file at the project root
// and the rules the system adds by itself. The rules are in git's ignore-pattern format and only
// git applies them; nothing here parses a pattern beyond telling the rules that only a folder
// can match. Stateless; any thread may call, and a scan blocks its thread while it walks the
// folder and git runs.
namespace AmbrelClient::ProjectSourceFiles {

// The greatest size of the exclusion file, on disk and as text.
inline constexpr std::size_t maxRulesBytes = 64 * 1024;

// The rules every project gets: log files, in-flight transfer files and backup folders.
const std::vector<std::string>& commonRules();

// The rules for one folder chosen by the names directly inside it (a build file such as
// "package.json" or "go.mod" brings its tools' caches), each anchored to that folder.
// `relative` is the folder's path from the project root without leading or trailing "/", empty
// for the root. Names compare exactly.
std::vector<std::string> scopedRules(std::string_view relative, const std::set<std::string>& names);

// The text of the root's exclusion file, or `override` in its place (the file is then not
// read): empty when there is no file. Throws the refusals of ProjectSyncPaths::resolve (also
// with an override); RPCErrorInfo (invalid, "Sync exclusion rules exceed 64 KiB.") for a file
// larger than 64 KiB on disk; std::system_error (EILSEQ) for text that is not UTF-8, and for
// every failure to read; RPCErrorInfo (invalid, "Sync rules must be UTF-8 text under 64 KiB.")
// for text longer than 64 KiB or holding a NUL.
std::string readRules(const std::filesystem::path& root, const std::optional<std::string>& override = std::nullopt);

// Excludes (`ignored` true) or re-includes one file or folder by rewriting the exclusion file:
// the path's earlier rule lines go, its exact rule is appended, and a re-include first
// re-includes each folder above it, shallowest first. Keeps the file's mode (0644 for a new
// file) and replaces it in one step. Throws the errors of ProjectSyncRules::validate (not
// manual) and of readRules; RPCErrorInfo (invalid, "Ignore rule files cannot be excluded.
// Names with line breaks require excluding their parent instead.") for the root's exclusion
// file, a ".gitignore" at any depth and a path holding a line break; std::system_error when
// writing fails, leaving the old file whole.
void setIgnored(bool ignored, const std::string& path, bool directory, const std::filesystem::path& root);

// A scan ends when it has run this long, checked before each level of folders.
inline constexpr double scanTimeLimitSeconds = 60;
// The most paths one git check is asked about.
inline constexpr std::size_t checkBatchSize = 512;

using Progress = std::function<void(const AmbrelProtocol::ProjectSyncProgress&)>;

// The lists that scans under one rule root found, kept by the caller that owns the rule root
// (a reconcile's merged rules) so that a later scan of the same folder under it, with the same
// rules text and nothing that decided the list changed, answers the list again without walking
// the folders or running git. The caller changes nothing in the rule root meanwhile but by
// these scans. A first scan under a new rule root is answered from the last one of the same
// folder under any rule root that held the same items and files when its scan began; the
// new rule root is then prepared as that scan prepared its own. Thread-safe.
class RuleRootListings {
public:
    RuleRootListings();
    ~RuleRootListings();
    RuleRootListings(const RuleRootListings&) = delete;
    RuleRootListings& operator=(const RuleRootListings&) = delete;

    struct Kept;
    const std::unique_ptr<Kept> kept;
};

// What a scan runs with besides its folder. Tests give their own clock, git or stop source.
struct ScanContext {
    const Platform::UptimeClock* clock = &Platform::systemUptimeClock();
    std::stop_token stop{};
    GitRunLimits git{};
    // Where a scan with a rule root (and no stand-in rules) keeps and finds its list; none
    // keeps nothing.
    RuleRootListings* ruleRootListings = nullptr;
};

// How the refusal of a scan that found too many files opens; a peer that shows it may say next
// which computer holds them.
inline constexpr std::string_view tooManyFilesOpening = "More than 5,000 source files remain";

// The project's source files, sorted in the standard order of texts: the regular files of at
// most 32 MiB that no fixed name, project .gitignore, common or folder rule, or rule of the
// exclusion file leaves out. The exclusion file and every .gitignore always count as source.
// Walks level by level, following no link and never entering an excluded folder; git judges
// each level's entries in batches of checkBatchSize, in a scratch repository of the temporary
// folder that is removed however the scan ends. `manualRules` stands in for the exclusion
// file's text. With `ruleRoot`, the exclusion file is read there and the rule root stands in
// for the root as the work tree of the .gitignore check: each folder scanned is made there and
// given the scanned folder's .gitignore when it has none. Reports "Scanning project…", then
// "Scanning · " and each folder before it is listed (the root by its name) with the files and
// bytes so far, and at last "Scan complete". An entry that vanishes during the scan is passed
// over, as is one whose name is not UTF-8 text, which no path can carry. Throws
// std::system_error (ECANCELED) once `context.stop` is requested at the start of a level;
// RPCErrorInfo (unavailable, "Source scan took too long. Open Sync Exclusions to exclude large
// generated folders, then retry. No files were copied.") when a level would start
// scanTimeLimitSeconds or later after the start; RPCErrorInfo (invalid, "More than 5,000 source
// files remain. Open Sync Exclusions to exclude generated or unrelated folders, then preview
// again. No files were copied.") at the 5,001st file; the errors of readRules, of
// ProjectSyncPaths::resolve for a folder, of ProjectSyncRules::validate and of IsolatedGit; and
// std::system_error for a folder that cannot be listed or an entry that cannot be examined.
std::vector<std::string> paths(const std::filesystem::path& root,
    const std::optional<std::string>& manualRules = std::nullopt,
    const std::optional<std::filesystem::path>& ruleRoot = std::nullopt, const Progress& progress = {},
    const ScanContext& context = {});

// The given paths that the root's rules exclude: a fixed name in any component, a symbolic
// link, a regular file over 32 MiB, or a path that the project's .gitignore files or the
// common, folder and exclusion-file rules leave out; never the exclusion file or a .gitignore.
// Works in its own scratch repository, removed however the call ends. Throws the
// RPCErrorInfo of ProjectSyncRules::validateForm for a path that is empty, absolute, holds a
// NUL or an empty, "." or ".." component, before anything is created; the errors of readRules
// and of IsolatedGit; std::system_error when a scratch file or folder cannot be made.
std::set<std::string> excludedPaths(const std::vector<std::string>& paths, const std::filesystem::path& root,
    const GitRunLimits& git = {});

// Whether the host lists the project: always for a name that is not a UUID, without reading the
// folder; otherwise when the folder holds a source file or cannot be scanned.
bool showsProject(const std::string& name, const std::filesystem::path& root, const ScanContext& context = {});

} // namespace AmbrelClient::ProjectSourceFiles
