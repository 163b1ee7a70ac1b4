#pragma once

#include "Ambrel/Support/Shell.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A project's files recorded as git trees at turn boundaries. The history form keeps them in
// a private bare repository per project and never touches the project's own repository; the
// project form (ids without the "am1:" prefix) keeps them in the project's own repository.
// Failures give an empty result; nothing here throws.
namespace Ambrel::Store {

using GitEnvironment = std::map<std::string, std::string>;

// Names left out of history-form snapshots, at the top and below folders of that name.
const std::vector<std::string>& codeSnapshotExclusions();

// The project folder's absolute, lexically normal path without a trailing slash.
std::filesystem::path standardizedPath(const std::filesystem::path& project);

// The private bare repository of a project: a folder of appDataDirectory("code-history")
// named by the lower-case hex SHA-256 of the project's standardized path. Runs nothing.
std::filesystem::path codeHistoryRepository(const std::filesystem::path& project);

// The environment git runs with for the project: ours without GIT_ variables and, for the
// history form, pointed at the history repository (made on first use) with the user's and the
// system's configuration shut out. Absent for a project reached through a symbolic link or a
// history repository that cannot be made.
asio::awaitable<std::optional<GitEnvironment>> codeHistoryEnvironment(std::filesystem::path project, bool history);

// Records the project's files as a tree and keeps it under "refs/ambrel/snapshots/<tree>".
// Gives "am1:<tree>" (history form) or the bare tree (project form); absent on any failure.
// The history form keeps its index in the repository for the next snapshot to start from.
asio::awaitable<std::optional<std::string>> takeCodeSnapshot(std::filesystem::path project, bool history);

// Whether the folder lies inside a git work tree, and its current branch ("HEAD" when
// detached). Both use the project's own repository with its programs switched off.
asio::awaitable<bool> isGitWorkTree(std::filesystem::path folder);
asio::awaitable<std::optional<std::string>> currentGitBranch(std::filesystem::path folder);

// A command's standard output without white space at either end.
std::string trimmedOutput(const Support::Shell::Result& result);

// Removes a file or folder, ignoring every error.
void removeQuietly(const std::filesystem::path& path);

// Whether a snapshot id is of the history form, and its git revision (every "am1:" removed).
bool isHistorySnapshot(std::string_view id);
std::string snapshotRevision(std::string_view id);

// A fresh path for a temporary index file: the prefix and an upper-case UUID, in a private
// folder of the data root (the system's temporary folder is shared between users).
std::filesystem::path temporaryIndexPath(std::string_view prefix);

// An argument list made in a named value: g++ 12 mishandles braced lists inside a co_await.
template <typename... Pieces>
std::vector<std::string> gitArguments(const Pieces&... pieces)
{
    return {std::string(pieces)...};
}

// Runs git for a code-history command: with the environment as it stands in the history
// form; in the project form through the guard that keeps the repository's own programs from
// running. The working folder is the project.
asio::awaitable<Support::Shell::Result> runCodeGit(std::filesystem::path project, bool history,
                                                   std::vector<std::string> arguments, GitEnvironment env,
                                                   std::chrono::seconds timeout);

} // namespace Ambrel::Store
