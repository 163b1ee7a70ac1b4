/*
 * Works out the environment that a user's login shell would give, so that child programs find the
 * same tools. login() runs the shell, parses the variables it prints, falls back to the process's
 * own environment when that fails, and appends existing tool folders to PATH. The result is cached
 * without the overrides, which are laid over a copy on each call. One lock guards both the cache
 * and the overrides, and it is not held while the shell runs. which() then looks up a command in
 * such an environment.
 */
#include "ACP/ShellEnvironment.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/ProcessRun.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

extern char** environ;

namespace ACP {

namespace {

// The shell starts with this PATH, and the fallback uses it when the process has no PATH of its
// own.
constexpr std::string_view minimalSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";
// With -0 each variable ends in a NUL byte, so values that contain line breaks survive. The
// printed text separates the variables from whatever the start-up files wrote before.
constexpr const char* shellCommand = "printf '__AMBREL_ENV_BEGIN__'; /usr/bin/env -0";
constexpr const char* passedVariables[] = {"USER", "LOGNAME", "TMPDIR", "SSH_AUTH_SOCK", "__CF_USER_TEXT_ENCODING"};
// These describe the helper shell itself, such as its nesting level and folders, and would mislead
// a program started later.
constexpr const char* removedVariables[] = {"SHLVL", "_", "OLDPWD", "PWD", "TERM_SESSION_ID"};
constexpr int maxAliasFiles = 12;

std::optional<std::string> lookup(const ShellEnvironment::Environment& environment, const std::string& name)
{
    const auto found = environment.find(name);
    if (found == environment.end())
        return std::nullopt;
    return found->second;
}

bool isUsableShell(const std::string& path)
{
    return !path.empty() && path.front() == '/' && Platform::isExecutableFile(path);
}

// Empty entries are dropped: "/a::/b" gives "/a" and "/b".
std::vector<std::string> splitSearchPath(std::string_view text)
{
    std::vector<std::string> entries;
    while (!text.empty()) {
        const auto end = text.find(':');
        if (end != 0)
            entries.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return entries;
}

// Names compare with runs of digits taken by value, so v22.10.0 sorts above v22.9.1.
bool numericallyGreater(const std::string& first, const std::string& second)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.size() && j < second.size()) {
        const bool firstDigit = std::isdigit(static_cast<unsigned char>(first[i]));
        const bool secondDigit = std::isdigit(static_cast<unsigned char>(second[j]));
        if (firstDigit && secondDigit) {
            const auto firstEnd = first.find_first_not_of("0123456789", i);
            const auto secondEnd = second.find_first_not_of("0123456789", j);
            std::string_view firstRun = std::string_view(first).substr(i, firstEnd - i);
            std::string_view secondRun = std::string_view(second).substr(j, secondEnd - j);
            // Leading zeros go first. A run of zeros only becomes empty, since the search then
            // returns npos and min() caps it at the run's size.
            firstRun.remove_prefix(std::min(firstRun.find_first_not_of('0'), firstRun.size()));
            secondRun.remove_prefix(std::min(secondRun.find_first_not_of('0'), secondRun.size()));
            // Without leading zeros the longer run is the larger number, so "10" beats "9" and no
            // conversion can overflow.
            if (firstRun.size() != secondRun.size())
                return firstRun.size() > secondRun.size();
            if (firstRun != secondRun)
                return firstRun > secondRun;
            i = firstEnd == std::string::npos ? first.size() : firstEnd;
            j = secondEnd == std::string::npos ? second.size() : secondEnd;
            continue;
        }
        if (first[i] != second[j])
            return static_cast<unsigned char>(first[i]) > static_cast<unsigned char>(second[j]);
        ++i;
        ++j;
    }
    // When one name is the start of the other, the longer one is greater. Equal names give false,
    // which the sort needs from its comparison.
    return i < first.size() && j >= second.size();
}

// Absent when the file cannot be opened or is not valid UTF-8.
std::optional<std::string> readTrimmedFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::ostringstream content;
    content << stream.rdbuf();
    const std::string text = content.str();
    if (!Foundation::UnicodeText::isValidUTF8(text))
        return std::nullopt;
    return std::string(Foundation::UnicodeText::trimmed(text, Foundation::UnicodeText::Spaces::White));
}

// Follows root/alias/<name> from "default" to the name it finally stands for.
std::string resolveDefaultAlias(const std::filesystem::path& root)
{
    static const std::regex aliasPattern("^(?:[A-Za-z0-9_*.-]+|lts/[A-Za-z0-9_*.-]+)$");
    std::string name = "default";
    std::set<std::string> seen;
    // The loop ends at the first name without a readable alias file. If alias/default holds "22"
    // and there is no alias/22, the result is "22". The set stops cycles and the step limit stops
    // long chains.
    for (int step = 0; step < maxAliasFiles; ++step) {
        // Only a name of this shape is ever used in a path, so it cannot leave the root.
        if (!std::regex_match(name, aliasPattern) || !seen.insert(name).second)
            break;
        const auto text = readTrimmedFile(root / ("alias/" + name));
        if (!text || text->empty())
            break;
        name = *text;
    }
    return name;
}

// The version folders under a version-manager root whose node is executable, newest first.
std::vector<std::string> installedVersions(const std::filesystem::path& versionsFolder)
{
    static const std::regex versionPattern("^v[0-9]+\\.[0-9]+\\.[0-9]+$");
    std::vector<std::string> names;
    // The error code replaces exceptions: a missing folder gives an empty list, and an error
    // partway keeps the names found so far.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(versionsFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (std::regex_match(name, versionPattern) && Platform::isExecutableFile(entry->path() / "bin/node"))
            names.push_back(name);
    }
    std::stable_sort(names.begin(), names.end(), numericallyGreater);
    return names;
}

// Adds the default version's folder first, then all installed ones from newest to oldest. The
// default is therefore listed twice; addingToolPaths() drops the repeat and keeps the earlier
// place.
void appendVersionCandidates(const std::filesystem::path& root, std::vector<std::string>& candidates)
{
    const auto versionsFolder = root / "versions/node";
    const auto versions = installedVersions(versionsFolder);
    std::string target = resolveDefaultAlias(root);
    if (!target.empty() && target.front() == 'v')
        target.erase(0, 1);
    const auto isDefault = [&](const std::string& name) {
        const std::string_view number = std::string_view(name).substr(1);
        // The target may be a partial version. "22" matches "22.10.0" but not "220.1.0", because
        // the dot is part of the prefix. As the list is sorted, the first match is the newest.
        return number == target || number.starts_with(target + ".");
    };
    if (const auto found = std::find_if(versions.begin(), versions.end(), isDefault); found != versions.end())
        candidates.push_back((versionsFolder / *found / "bin").string());
    for (const auto& name : versions)
        candidates.push_back((versionsFolder / name / "bin").string());
}

// The order matters, since folders from earlier roots come earlier in PATH. Values from the
// environment count only when they are absolute; roots that do not exist simply yield no versions.
std::vector<std::filesystem::path> versionManagerRoots(const ShellEnvironment::Environment& environment,
    const std::filesystem::path& home)
{
    std::vector<std::filesystem::path> roots;
    if (auto nvm = lookup(environment, "NVM_DIR"); nvm && nvm->starts_with('/'))
        roots.emplace_back(*nvm);
    roots.push_back(home / ".nvm");
    roots.push_back(home / ".config/nvm");
    if (auto config = lookup(environment, "XDG_CONFIG_HOME"); config && config->starts_with('/'))
        roots.push_back(std::filesystem::path(*config) / "nvm");
    return roots;
}

std::optional<std::string> npmPrefix(const ShellEnvironment::Environment& environment)
{
    if (auto prefix = lookup(environment, "NPM_CONFIG_PREFIX"))
        return prefix;
    return lookup(environment, "npm_config_prefix");
}

std::filesystem::path expandTilde(std::string_view path)
{
    if (!path.starts_with('~'))
        return std::filesystem::path(path);
    const auto slash = path.find('/');
    // For "~/x" the slash is at 1 and the name is empty, meaning the current user. For "~dev/x" it
    // is at 4 and the name is "dev".
    const std::string user(path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    const passwd* entry = user.empty() ? ::getpwuid(::getuid()) : ::getpwnam(user.c_str());
    if (!entry || !entry->pw_dir)
        return std::filesystem::path(path); // An unknown user leaves the path as written.
    std::string expanded = entry->pw_dir;
    if (slash != std::string_view::npos)
        expanded.append(path.substr(slash));
    return std::filesystem::path(expanded);
}

// The path made absolute against the current folder; unchanged when that cannot be read.
std::filesystem::path absolutePath(const std::filesystem::path& path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

} // namespace

ShellEnvironment::Host ShellEnvironment::Host::current()
{
    Host host;
    // The split is at the first equals sign, so a value may contain more of them. When a name
    // occurs twice, emplace keeps the first.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos)
            host.processEnvironment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    if (const passwd* entry = ::getpwuid(::getuid())) {
        host.userHome = entry->pw_dir ? entry->pw_dir : "";
        host.passwordShell = entry->pw_shell ? entry->pw_shell : "";
    }
    return host;
}

ShellEnvironment::ShellEnvironment(Host host)
    : host_(std::move(host))
{
}

ShellEnvironment& ShellEnvironment::shared()
{
    // The host is captured once, at the first call; later changes to the process environment are
    // not seen here.
    static ShellEnvironment instance(Host::current());
    return instance;
}

ShellEnvironment::Environment ShellEnvironment::login(std::chrono::duration<double> timeout)
{
    {
        std::lock_guard guard(lock_);
        if (cached_)
            return overridden(*cached_);
    }
    // The shell runs without the lock: a caller that finds the cache filled never waits for it.
    auto environment = loginShellEnvironment(timeout);
    // The fallback is cached like a real result, so a failed shell is not tried again until
    // invalidate(). Callers that arrive while the cache is empty may each run the shell, and the
    // last to finish sets the cache.
    Environment result = addingToolPaths(environment ? std::move(*environment) : fallbackEnvironment(), host_.userHome);
    std::lock_guard guard(lock_);
    cached_ = result;
    return overridden(std::move(result));
}

void ShellEnvironment::invalidate()
{
    std::lock_guard guard(lock_);
    cached_.reset();
}

// Takes effect at the next login() without running the shell again, because the cache holds no
// overrides.
void ShellEnvironment::setOverrides(Environment variables)
{
    std::lock_guard guard(lock_);
    overrides_ = std::move(variables);
}

// The caller must hold lock_, since this reads overrides_. The environment comes by value, so the
// cached copy stays unchanged.
ShellEnvironment::Environment ShellEnvironment::overridden(Environment environment) const
{
    for (const auto& [name, value] : overrides_)
        environment[name] = value;
    return environment;
}

// The process's SHELL wins over the password entry; either is used only as an absolute path to an
// executable file.
std::string ShellEnvironment::loginShell() const
{
    if (auto shell = lookup(host_.processEnvironment, "SHELL"); shell && isUsableShell(*shell))
        return *shell;
    if (isUsableShell(host_.passwordShell))
        return host_.passwordShell;
    return "/bin/sh";
}

// The process's own PATH is left out on purpose of the start values, so the PATH that comes back
// is built by the shell's start-up files.
ShellEnvironment::Environment ShellEnvironment::shellStartEnvironment(const std::string& shell) const
{
    const Environment& own = host_.processEnvironment;
    Environment environment{
        {"PATH", std::string(minimalSearchPath)},
        {"HOME", lookup(own, "HOME").value_or(host_.userHome.string())},
        {"SHELL", shell},
        {"TERM", "xterm-256color"},
        {"LANG", lookup(own, "LANG").value_or("en_US.UTF-8")},
    };
    for (const char* name : passedVariables) {
        if (auto value = lookup(own, name))
            environment[name] = *value;
    }
    return environment;
}

std::optional<ShellEnvironment::Environment> ShellEnvironment::loginShellEnvironment(
    std::chrono::duration<double> timeout) const
{
    const std::string shell = loginShell();
    // The shell runs both as a login and as an interactive shell, because users set PATH in the
    // start-up files of either kind.
    const auto result = Platform::runProcessToCompletion({
        .executable = shell,
        .arguments = {"-l", "-i", "-c", shellCommand},
        .environment = shellStartEnvironment(shell),
        .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout),
    });
    // An empty result makes login() use the fallback.
    if (!result.exit || result.timedOut)
        return std::nullopt;
    return parseShellOutput(result.standardOutput);
}

std::optional<ShellEnvironment::Environment> ShellEnvironment::parseShellOutput(std::string_view output)
{
    const auto start = output.find(marker);
    if (start == std::string_view::npos)
        return std::nullopt;
    output.remove_prefix(start + marker.size());
    Environment environment;
    while (!output.empty()) {
        const auto end = output.find('\0');
        const std::string piece = Foundation::UnicodeText::repairedUTF8(output.substr(0, end));
        // The last piece may lack its NUL; taking the whole rest then ends the loop.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        const auto equals = piece.find('=');
        if (equals == std::string::npos)
            continue;
        environment[piece.substr(0, equals)] = piece.substr(equals + 1);
    }
    for (const char* name : removedVariables)
        environment.erase(name);
    // Output without PATH counts as a failed run, even if other variables were read.
    if (!environment.contains("PATH"))
        return std::nullopt;
    return environment;
}

ShellEnvironment::Environment ShellEnvironment::fallbackEnvironment() const
{
    Environment environment = host_.processEnvironment;
    const std::string home = host_.userHome.string();
    // The process's own PATH comes last, so the usual tool folders are searched before it. They
    // are listed without checking that they exist.
    const std::vector<std::string> folders{"/opt/homebrew/bin", "/usr/local/bin", home + "/.local/bin",
        home + "/.volta/bin", home + "/.bun/bin", home + "/.cargo/bin",
        lookup(host_.processEnvironment, "PATH").value_or(std::string(minimalSearchPath))};
    environment["PATH"] = Foundation::UnicodeText::joined(folders, ":");
    return environment;
}

// Entries already in PATH keep their order and candidates go behind them, so the user's own
// choices win. With "/usr/bin:/bin" and only /usr/local/bin existing among the candidates, the
// result is "/usr/bin:/bin:/usr/local/bin".
ShellEnvironment::Environment ShellEnvironment::addingToolPaths(Environment environment,
    const std::filesystem::path& home)
{
    std::vector<std::string> entries = splitSearchPath(lookup(environment, "PATH").value_or(""));
    std::vector<std::string> candidates;
    for (const auto& root : versionManagerRoots(environment, home))
        appendVersionCandidates(root, candidates);
    for (const char* folder : {".npm-global/bin", ".local/bin", ".volta/bin"})
        candidates.push_back((home / folder).string());
    candidates.emplace_back("/opt/homebrew/bin");
    candidates.emplace_back("/usr/local/bin");
    // The npm prefix goes ahead of the other candidates, including the version folders.
    if (auto prefix = npmPrefix(environment); prefix && prefix->starts_with('/'))
        candidates.insert(candidates.begin(), (std::filesystem::path(*prefix) / "bin").string());

    for (const auto& candidate : candidates) {
        std::error_code error;
        if (!std::filesystem::exists(candidate, error))
            continue;
        // Entries are compared as text, so "/a" and "/a/" count as different.
        if (std::find(entries.begin(), entries.end(), candidate) == entries.end())
            entries.push_back(candidate);
    }
    environment["PATH"] = Foundation::UnicodeText::joined(entries, ":");
    return environment;
}

std::optional<std::filesystem::path> ShellEnvironment::which(std::string_view command, const Environment& environment)
{
    // A command with a slash is a path, so its tilde is expanded and it is made absolute. A bare
    // name stays as it is, to be looked up in the PATH of the given environment, not the
    // process's.
    const std::string expanded = command.find('/') == std::string_view::npos ? std::string(command)
                                                                             : absolutePath(expandTilde(command)).string();
    const auto found = Platform::findExecutable(expanded, lookup(environment, "PATH").value_or(""));
    if (!found)
        return std::nullopt;
    // A relative PATH entry can lead to a relative match, so the result is made absolute too.
    return absolutePath(*found);
}

} // namespace ACP
