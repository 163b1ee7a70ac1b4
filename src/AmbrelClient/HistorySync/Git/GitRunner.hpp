#pragma once

#include "AmbrelClient/HistorySync/Git/GitHistoryRecords.hpp"
#include "AmbrelClient/ProjectSync/GitRunLimits.hpp"
#include "AmbrelProtocol/ProjectSyncProgress.hpp"
#include "Platform/Async.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace AmbrelClient {

// One git command of history sync.
struct GitCommand {
    // What follows the fixed safety options: as a rule the repository selection, then the
    // subcommand and its arguments.
    std::vector<std::string> arguments{};
    // The child's working folder.
    std::filesystem::path folder{};
    // The remote's bearer token; it reaches git only through its environment.
    std::optional<std::string> token{};
    // A non-zero exit is returned in the result instead of thrown.
    bool allowFailure = false;
    // Written to standard input while the outputs are read; absent gives the null device.
    std::optional<std::string> input{};
    // Given each transfer progress line as git writes it, on the executor that runs the
    // command. Must not throw.
    std::function<void(const AmbrelProtocol::ProjectSyncProgress&)> progress{};
};

// Runs the git commands of history sync with options that keep hooks, signing, credential
// helpers, local and external transports and redirects out, in an environment without the
// user's or the system's git configuration, and within a time limit after which git is killed
// with everything it started.
class GitRunner {
public:
    explicit GitRunner(GitRunLimits limits = {});

    // Runs one command; the awaiting executor stays free while git runs. Returns the status and
    // the whole standard output when git exits with 0, or whatever its status when failure is
    // allowed. Throws std::runtime_error naming the program when git cannot be started, and
    // RPCErrorInfo (unavailable, "Sync did not finish. No task was restarted. " and the
    // failureDetail) when it fails, passes its limit, or writes more output than allowed (also
    // when failure is allowed: a short answer is never returned). The runner must outlive the
    // call.
    asio::awaitable<GitHistoryRecords::Result> runGit(GitCommand command) const;

    // The progress that one line of git's standard error reports: the phase, its percentage
    // and any amount and rate. Absent for a line of no known phase or without a percentage.
    static std::optional<AmbrelProtocol::ProjectSyncProgress> transferProgress(std::string_view line);

    // What a failed command's error says after its fixed beginning: the last three lines of
    // standard error that hold text and no progress, with the token (when given and not empty)
    // replaced by "[redacted]" first, joined by spaces and cut to their last 600 characters; a
    // fixed sentence on an interrupted transfer when no such line remains.
    static std::string failureDetail(std::string_view standardError, const std::optional<std::string>& token);

private:
    std::chrono::milliseconds timeLimit(const std::vector<std::string>& arguments) const;

    GitRunLimits limits_;
};

} // namespace AmbrelClient
