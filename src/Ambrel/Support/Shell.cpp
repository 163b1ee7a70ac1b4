#include "Ambrel/Support/Shell.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Platform/ProcessRun.hpp"

#include <iterator>
#include <set>
#include <string_view>

extern char** environ;

namespace Ambrel::Support::Shell {

namespace {

Result resultOf(Platform::ProcessRunResult run)
{
    Result result;
    if (!run.exit) {
        result.status = -1;
        result.standardError = std::move(run.launchError);
        return result;
    }
    result.status = run.exit->number;
    result.standardOutput = Foundation::UnicodeText::repairedUTF8(run.standardOutput);
    result.standardError = Foundation::UnicodeText::repairedUTF8(run.standardError);
    result.timedOut = run.timedOut;
    return result;
}

// Put before every read-only query; each switches off a way the repository's configuration
// could start a program, or a write to the index.
const std::vector<std::string>& readOnlyGitSettings()
{
    static const std::vector<std::string> arguments{"--no-optional-locks", "-c", "core.fsmonitor=false", "-c",
        "core.hooksPath=/dev/null", "-c", "protocol.allow=never", "-c", "log.showSignature=false"};
    return arguments;
}

// The filter drivers that the repository's own settings (its local and work-tree files and
// what they include) define, from "git config --show-scope --null --name-only" lines as the
// runner decodes them; the user's and the system's are trusted. Absent when a name cannot be
// given back to "-c" as it is: one holding "=", which "-c" takes for the end of the key, or a
// replacement character, which may stand for bytes that were not UTF-8.
std::optional<std::set<std::string>> repositoryFilterNames(std::string_view listing)
{
    std::set<std::string> names;
    while (!listing.empty()) {
        const std::size_t scopeEnd = listing.find('\0');
        if (scopeEnd == std::string_view::npos)
            break;
        const std::size_t keyEnd = listing.find('\0', scopeEnd + 1);
        if (keyEnd == std::string_view::npos)
            break;
        const std::string_view scope = listing.substr(0, scopeEnd);
        const std::string_view key = listing.substr(scopeEnd + 1, keyEnd - scopeEnd - 1);
        listing.remove_prefix(keyEnd + 1);
        const std::size_t lastDot = key.rfind('.');
        if ((scope != "local" && scope != "worktree") || !key.starts_with("filter.") || lastDot <= 7)
            continue;
        const std::string_view name = key.substr(7, lastDot - 7);
        if (name.find('=') != std::string_view::npos || name.find("\xEF\xBF\xBD") != std::string_view::npos)
            return std::nullopt;
        names.emplace(name);
    }
    return names;
}

} // namespace

asio::awaitable<Result> run(std::filesystem::path executable, std::vector<std::string> arguments,
                            RunOptions options)
{
    Platform::ProcessRunRequest request{
        .executable = std::move(executable),
        .arguments = std::move(arguments),
        .workingFolder = std::move(options.cwd),
        .environment = std::move(options.env),
        .standardInput = std::move(options.standardInput),
        .timeout = std::chrono::ceil<std::chrono::milliseconds>(options.timeout),
    };
    co_return resultOf(co_await Platform::runProcess(std::move(request)));
}

const std::filesystem::path& git()
{
    static const std::filesystem::path path{"/usr/bin/git"};
    return path;
}

std::map<std::string, std::string> environmentWithoutGit()
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view pair(*entry);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || pair.starts_with("GIT_"))
            continue;
        environment.emplace(pair.substr(0, equals), pair.substr(equals + 1));
    }
    return environment;
}

asio::awaitable<Result> runReadOnlyGit(std::filesystem::path workTree, std::vector<std::string> arguments,
                                       std::chrono::duration<double> timeout)
{
    return runGuardedGit(std::move(workTree), std::move(arguments), std::nullopt, timeout);
}

asio::awaitable<Result> runGuardedGit(std::filesystem::path workTree, std::vector<std::string> arguments,
                                      std::optional<std::map<std::string, std::string>> env,
                                      std::chrono::duration<double> timeout)
{
    std::vector<std::string> listing = readOnlyGitSettings();
    listing.insert(listing.end(), {"config", "--show-scope", "--null", "--name-only", "--get-regexp", "^filter\\."});
    // Options are named before awaiting: g++ 12 may destroy a temporary in a co_await twice.
    RunOptions listingOptions{.cwd = workTree, .env = env, .timeout = timeout};
    Result filters = co_await run(git(), std::move(listing), std::move(listingOptions));
    // Status 1: no filter is defined anywhere.
    if (filters.status != 0 && filters.status != 1)
        co_return filters;
    const std::optional<std::set<std::string>> names = repositoryFilterNames(filters.standardOutput);
    if (!names) {
        Result refused;
        refused.status = -1;
        refused.standardError = "A filter of the repository cannot be switched off.";
        co_return refused;
    }
    std::vector<std::string> full = readOnlyGitSettings();
    for (const auto& name : *names) {
        for (const char* setting : {".clean=", ".smudge=", ".process=", ".required=false"})
            full.insert(full.end(), {"-c", "filter." + name + setting});
    }
    full.insert(full.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    RunOptions options{.cwd = std::move(workTree), .env = std::move(env), .timeout = timeout};
    co_return co_await run(git(), std::move(full), std::move(options));
}

} // namespace Ambrel::Support::Shell
