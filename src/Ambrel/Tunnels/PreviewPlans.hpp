#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a web preview runs: the services of a project, from its ".ambrel/preview.json" or from
// the files it holds. Plain synchronous functions that never throw; nothing is cached, so every
// start reads the files again.
namespace Ambrel::Tunnels::PreviewPlans {

// One service of a preview.
struct Plan {
    // Prefixes the service's log lines and labels it in the preview's service list.
    std::string name{};
    // "static", "custom", "node", "web", "django", "streamlit", "fastapi", "flask", "gradio"
    // or "python".
    std::string kind{};
    // Working folder of the command; for a static plan, the folder served.
    std::filesystem::path cwd{};
    // The command: an absolute path or a program name looked up on the PATH, then its
    // arguments. Absent: `cwd` is served as a static site.
    std::optional<std::vector<std::string>> argv{};
    // Runs to its end before `argv` (dependency installation).
    std::optional<std::vector<std::string>> setup{};
    // Where the service is expected to listen; absent when unknown.
    std::optional<std::int64_t> port{};
    // Added on top of the service environment, winning over it.
    std::map<std::string, std::string> env{};
    // The service the preview opens.
    bool opens = false;

    bool operator==(const Plan&) const = default;
};

// The bytes of a project's ".ambrel/preview.json", read once, so that what is parsed is what
// was hashed.
struct Configuration {
    std::string bytes;
    // SHA-256 of `bytes`, 64 lower-case hexadecimal digits.
    std::string digest;
};

// The configuration file of a project folder.
std::filesystem::path configurationFile(const std::filesystem::path& root);

// Reads the configuration file; nothing when it cannot be read.
std::optional<Configuration> readConfiguration(const std::filesystem::path& root);

// The plans of a project (never empty, not sorted), given the page path asked for and the
// configuration as read (none: no file). Command entries run in `shell` with "-lc".
std::vector<Plan> plans(const std::filesystem::path& root, const std::optional<std::string>& path,
                        const std::optional<Configuration>& configuration, const std::string& shell);

// The plans the configuration's "services" give; nothing when it has no usable "services".
// Entries whose folder lies outside `root` are skipped.
std::optional<std::vector<Plan>> configuredPlans(const std::filesystem::path& root, const Configuration& configuration,
                                                 const std::string& shell);

// The non-empty strings of the configuration's "before", in order; empty when mistyped.
std::vector<std::string> beforeCommands(const Configuration& configuration);

// A plan with a command for one folder (opens false), or nothing.
std::optional<Plan> detectPlan(const std::filesystem::path& folder);

// `preferred` when a loopback socket can be bound to it now, else ephemeralPort().
std::int64_t freePort(std::int64_t preferred);

// A port the system picks for a loopback socket; 8765 when it cannot be asked.
std::int64_t ephemeralPort();

// Advice for a log whose end shows a database that could not be reached or refused the
// login; nothing otherwise.
std::optional<std::string> databaseHint(std::string_view log);

} // namespace Ambrel::Tunnels::PreviewPlans
