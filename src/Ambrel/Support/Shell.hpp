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

// Arguments put before every git run on a project the user did not write: the repository's
// own configuration must not start programs of its choosing (a file-system monitor or hooks)
// during the application's read-only queries.
const std::vector<std::string>& gitSafetyArguments();

// Decodes bytes as UTF-8, each invalid sequence becoming U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes);

} // namespace Ambrel::Support::Shell
