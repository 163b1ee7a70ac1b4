#pragma once

#include "AmbrelClient/ProjectSync/GitRunLimits.hpp"
#include "Platform/ProcessRun.hpp"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace AmbrelClient {

// Runs git for the source scanner so that nothing outside the call can change its answer: no
// system or user configuration, personal excludes file, hook, inherited repository variable or
// prompt reaches it, and a git that does not end within the limit is killed with everything it
// started. Each call blocks its thread until git has ended; calls may run on several threads.
class IsolatedGit {
public:
    // Whether exit status 1 is an answer (no path matched) rather than a failure.
    enum class ExitOne { Fails, MeansNoMatch };

    explicit IsolatedGit(GitRunLimits limits = {});

    // Runs git with the arguments after a fixed prefix that switches off hooks and the
    // personal excludes file (a later "-c core.excludesFile=" of the call replaces it), in
    // `folder`, writing `input` (when given) while both outputs are read. Returns standard
    // output. Throws std::runtime_error naming the program when git cannot be started, and
    // RPCErrorInfo (unavailable, "Could not read project .gitignore rules. Source scanning
    // stopped without copying files. " and the last 800 bytes of standard error) when it fails,
    // runs past the limit or writes more output than the limit allows.
    std::string runGit(std::vector<std::string> arguments, const std::filesystem::path& folder,
                       std::optional<std::string> input, ExitOne exitOne) const;

    // Creates an empty bare repository at `scratch` (git makes the folder), running in the
    // project root. Throws as runGit.
    void createScratchRepository(const std::filesystem::path& scratch, const std::filesystem::path& projectRoot) const;

    // An empty bare repository for ignore checks, made once in the application's data folder
    // (again should it have gone), so that a scan starts no git of its own for it: a check
    // with --no-index reads its rules and configuration and writes nothing. Throws as runGit.
    std::filesystem::path sharedScratchRepository() const;

    // The given paths (relative to the work tree) that the ignore rules exclude, judged by the
    // rules alone whether or not a path is tracked: the work tree's .gitignore files, the
    // repository's own exclude file and `excludesFile` when given. Asks one git run for all the
    // paths; an empty list runs nothing. Throws as runGit.
    std::set<std::string> checkIgnored(const std::vector<std::string>& paths, const std::filesystem::path& gitDirectory,
                                       const std::filesystem::path& workTree,
                                       const std::optional<std::filesystem::path>& excludesFile) const;

    // One question for checkIgnored.
    struct IgnoreCheck {
        std::vector<std::string> paths;
        std::filesystem::path gitDirectory;
        std::filesystem::path workTree;
        std::optional<std::filesystem::path> excludesFile;
    };
    // What checkIgnored answers to one check, or what it throws.
    struct IgnoreAnswer {
        std::set<std::string> ignored;
        std::exception_ptr failure;
    };
    // The most git runs checkIgnoredTogether has going at once.
    static constexpr std::size_t maxConcurrentChecks = 4;

    // Each check as checkIgnored judges it, with up to maxConcurrentChecks git runs at once,
    // each with its own limits; the answers come in the order of the checks, a failed check's
    // error in its answer. A check whose inputs the real git answered before, unchanged while
    // it ran, is answered again without a run (IgnoreCheckAnswers). Blocks the calling thread
    // until every run has ended.
    std::vector<IgnoreAnswer> checkIgnoredTogether(const std::vector<IgnoreCheck>& checks) const;

private:
    Platform::ProcessRunRequest runRequest(std::vector<std::string> arguments, const std::filesystem::path& folder,
                                           std::optional<std::string> input) const;
    Platform::ProcessRunRequest checkRequest(const IgnoreCheck& check) const;
    std::optional<std::string> answerKey(const IgnoreCheck& check) const;

    GitRunLimits limits_;
};

} // namespace AmbrelClient
