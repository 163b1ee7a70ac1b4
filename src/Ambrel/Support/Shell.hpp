#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Running command-line programs to completion.
namespace Ambrel::Support::Shell {

struct Result {
    // The exit code, or the number of the signal that ended the child; -1 when the child
    // could not be started.
    std::int32_t status = 0;
    // Both outputs decoded as UTF-8, each invalid sequence replaced by U+FFFD; not trimmed.
    std::string standardOutput;
    // When the child could not be started: why, naming the program.
    std::string standardError;
    // The time-out passed and the run was ended by signals; `status` then holds the signal
    // that ended the child (15, or 9 when it ignored SIGTERM). A child that exits with 15 by
    // itself is not marked.
    bool timedOut = false;
    bool operator==(const Result&) const = default;
};

struct RunOptions {
    // Absent inherits the application's working folder.
    std::optional<std::filesystem::path> cwd{};
    // The child's complete environment, replacing ours; absent inherits ours.
    std::optional<std::map<std::string, std::string>> env{};
    // Written to standard input, which is then closed; absent gives the null device.
    std::optional<std::string> standardInput{};
    std::chrono::duration<double> timeout = std::chrono::seconds(15);
};

// Runs the executable at exactly this path (no search of a program path) with the arguments
// after the program name, and collects both outputs whole. Standard input is written while
// the outputs are read. When the time-out passes, the child and the programs it started get
// SIGTERM, then SIGKILL after a short grace. Never throws.
asio::awaitable<Result> run(std::filesystem::path executable, std::vector<std::string> arguments,
                            RunOptions options = {});

// The git program through which the application's git runs go: "/usr/bin/git".
const std::filesystem::path& git();

// The application's environment without the variables whose names begin with "GIT_" (exactly,
// case-sensitively): the start of every git child's environment, so that no inherited
// repository, index, configuration or prompt setting reaches it.
std::map<std::string, std::string> environmentWithoutGit();

// Runs git with the arguments in a project's own repository, `workTree` being the child's
// working folder, for a query that changes nothing. No program that the repository's
// configuration names starts: its filters (drivers its own settings define), file-system
// monitor and hooks are switched off and no remote is reached. The index is never locked or
// written, so frequent queries stay out of the way of an agent working there. Commands that
// diff must also pass "--no-ext-diff" and "--no-textconv", which no setting replaces. A
// repository whose filter names cannot be switched off from the command line (a name holding
// "=" or bytes that are not UTF-8) is not queried: the result then has status -1. Never
// throws.
asio::awaitable<Result> runReadOnlyGit(std::filesystem::path workTree, std::vector<std::string> arguments,
                                       std::chrono::duration<double> timeout = std::chrono::seconds(15));

// The same guard for a command that writes objects, refs or files of the work tree, with the
// child's complete environment given (absent inherits ours). Smudge filters are switched off
// as well, so files are written as the repository stores them. The caller keeps the project's
// own index untouched by naming a private one in GIT_INDEX_FILE.
asio::awaitable<Result> runGuardedGit(std::filesystem::path workTree, std::vector<std::string> arguments,
                                      std::optional<std::map<std::string, std::string>> env,
                                      std::chrono::duration<double> timeout);

} // namespace Ambrel::Support::Shell
