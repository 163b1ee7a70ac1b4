#include "Ambrel/Store/CodeHistory.hpp"

#include "Ambrel/Support/DataRoot.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/SHA256.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <unistd.h>

#include <cctype>
#include <set>
#include <system_error>


namespace Ambrel::Store {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string historyPrefix = "am1:";

// The path with every symbolic link resolved equals the path itself.
bool reachedWithoutLinks(const fs::path& path)
{
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return !error && resolved == path;
}

std::vector<std::string> stageArguments(bool history)
{
    std::vector<std::string> arguments{"add", "-A", "--", "."};
    if (history) {
        for (const std::string& name : codeSnapshotExclusions()) {
            arguments.push_back(":(exclude)**/" + name + "/**");
            arguments.push_back(":(exclude)" + name);
        }
    }
    return arguments;
}

// The index of the project's last snapshot, kept in its history repository and so gone with
// it; every object it names is held by that snapshot's ref. Staging on it hashes only the
// files whose stat data changed. Named so that git never takes it for the repository's index.
fs::path keptIndexPath(const fs::path& project)
{
    return codeHistoryRepository(project) / "ambrel-index";
}

// The NUL-ended records of a "-z" listing.
std::vector<std::string_view> nulRecords(std::string_view listing)
{
    std::vector<std::string_view> records;
    for (std::size_t end = listing.find('\0'); end != std::string_view::npos; end = listing.find('\0')) {
        records.push_back(listing.substr(0, end));
        listing.remove_prefix(end + 1);
    }
    return records;
}

bool isAttributesFile(std::string_view path)
{
    return path == ".gitattributes" || path.ends_with("/.gitattributes");
}

// The ".gitattributes" records of an "ls-files -z -s" listing ("<mode> <object> <stage>\t<path>").
std::vector<std::string_view> attributesRecords(std::string_view listing)
{
    std::vector<std::string_view> records;
    for (const std::string_view record : nulRecords(listing)) {
        const std::size_t tab = record.find('\t');
        if (tab != std::string_view::npos && isAttributesFile(record.substr(tab + 1)))
            records.push_back(record);
    }
    return records;
}

// Whether staging on the kept index, whose "ls-files -z -s" listing this is, gives the tree a
// fresh index would. Git reads a nested repository as a submodule only where it finds it
// untracked, so a submodule entry, or a ".git" now inside a tracked folder, could differ; so
// could a path whose name was not UTF-8 and cannot be looked at.
bool keptIndexFits(const fs::path& project, std::string_view listing)
{
    std::set<std::string_view> folders;
    for (const std::string_view record : nulRecords(listing)) {
        const std::size_t tab = record.find('\t');
        if (tab == std::string_view::npos || record.starts_with("160000 "))
            return false;
        const std::string_view path = record.substr(tab + 1);
        if (path.find("\xEF\xBF\xBD") != std::string_view::npos)
            return false;
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
    }
    std::error_code error;
    for (const std::string_view folder : folders) {
        if (fs::exists(fs::symlink_status(project / folder / ".git", error)))
            return false;
    }
    return true;
}

// Stages the project on the kept index, already moved to the snapshot's index file. False
// when the result could differ from staging on a fresh index: the checks above, a tracked
// file that the ignore files now hide (staging keeps tracked files), or a changed
// ".gitattributes" (staging does not convert unchanged files again).
asio::awaitable<bool> stageOnKeptIndex(fs::path project, GitEnvironment snapshot)
{
    using namespace asio::experimental::awaitable_operators;
    // The two listings only read, so they run side by side.
    asio::awaitable<Support::Shell::Result> listing
        = runCodeGit(project, true, gitArguments("ls-files", "-z", "-s"), snapshot, 60s);
    asio::awaitable<Support::Shell::Result> ignoring
        = runCodeGit(project, true, gitArguments("ls-files", "-z", "-c", "-i", "--exclude-standard"), snapshot, 60s);
    const auto [listed, ignored] = co_await (std::move(listing) && std::move(ignoring));
    if (listed.status != 0 || ignored.status != 0 || !ignored.standardOutput.empty()
        || !keptIndexFits(project, listed.standardOutput))
        co_return false;
    if ((co_await runCodeGit(project, true, stageArguments(true), snapshot, 120s)).status != 0)
        co_return false;
    const Support::Shell::Result attributes = co_await runCodeGit(
        project, true, gitArguments("ls-files", "-z", "-s", "--", ":(glob)**/.gitattributes"), snapshot, 60s);
    co_return attributes.status == 0
        && attributesRecords(attributes.standardOutput) == attributesRecords(listed.standardOutput);
}

} // namespace

const std::vector<std::string>& codeSnapshotExclusions()
{
    static const std::vector<std::string> names{".git", "node_modules", ".venv", "venv", "__pycache__", ".dart_tool",
        ".pub-cache", "build", "dist", ".next", ".nuxt", ".gradle", "Pods", ".DS_Store"};
    return names;
}

fs::path standardizedPath(const fs::path& project)
{
    std::error_code error;
    fs::path path = fs::absolute(project, error).lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

fs::path codeHistoryRepository(const fs::path& project)
{
    const std::string path = standardizedPath(project).string();
    return Support::appDataDirectory("code-history") / Foundation::hexText(Platform::sha256(Foundation::textBytes(path)));
}

asio::awaitable<std::optional<GitEnvironment>> codeHistoryEnvironment(fs::path project, bool history)
{
    const fs::path folder = standardizedPath(project);
    if (!reachedWithoutLinks(folder))
        co_return std::nullopt;
    GitEnvironment environment = Support::Shell::environmentWithoutGit();
    if (!history)
        co_return environment;
    const fs::path repository = codeHistoryRepository(folder);
    if (!reachedWithoutLinks(repository.parent_path()))
        co_return std::nullopt;
    std::error_code error;
    if (!fs::exists(repository / "HEAD", error)) {
        // Named before awaiting: g++ 12 may mishandle temporaries in a co_await.
        Support::Shell::RunOptions options{.env = environment, .timeout = 30s};
        std::vector<std::string> arguments{"init", "--bare", repository.string()};
        const Support::Shell::Result created
            = co_await Support::Shell::run(Support::Shell::git(), std::move(arguments), std::move(options));
        if (created.status != 0)
            co_return std::nullopt;
    }
    if (!reachedWithoutLinks(repository))
        co_return std::nullopt;
    environment["GIT_DIR"] = repository.string();
    environment["GIT_WORK_TREE"] = folder.string();
    environment["GIT_CONFIG_GLOBAL"] = "/dev/null";
    environment["GIT_CONFIG_SYSTEM"] = "/dev/null";
    co_return environment;
}

asio::awaitable<Support::Shell::Result> runCodeGit(fs::path project, bool history, std::vector<std::string> arguments,
                                                   GitEnvironment env, std::chrono::seconds timeout)
{
    const fs::path folder = standardizedPath(project);
    if (!history)
        co_return co_await Support::Shell::runGuardedGit(folder, std::move(arguments), std::move(env), timeout);
    Support::Shell::RunOptions options{.cwd = folder, .env = std::move(env), .timeout = timeout};
    co_return co_await Support::Shell::run(Support::Shell::git(), std::move(arguments), std::move(options));
}

asio::awaitable<std::optional<std::string>> takeCodeSnapshot(fs::path project, bool history)
{
    std::optional<GitEnvironment> environment = co_await codeHistoryEnvironment(project, history);
    if (!environment)
        co_return std::nullopt;
    const fs::path index = temporaryIndexPath("ambrel-index-");
    GitEnvironment snapshot = *environment;
    snapshot["GIT_INDEX_FILE"] = index.string();

    // The kept index is moved, not copied: a snapshot running alongside finds none and starts
    // afresh, and git's check of entries changed in the second the index was written still
    // sees that index's own time.
    std::error_code error;
    const fs::path keptIndex = history ? keptIndexPath(project) : fs::path();
    bool staged = false;
    if (history) {
        fs::rename(keptIndex, index, error);
        if (!error)
            staged = co_await stageOnKeptIndex(project, snapshot);
    }
    if (!staged) {
        removeQuietly(index);
        co_await runCodeGit(project, history, gitArguments("read-tree", "--empty"), snapshot, 30s);
        staged = (co_await runCodeGit(project, history, stageArguments(history), snapshot, 120s)).status == 0;
    }
    std::optional<std::string> id;
    if (staged) {
        const Support::Shell::Result written
            = co_await runCodeGit(project, history, gitArguments("write-tree"), snapshot, 60s);
        const std::string tree = trimmedOutput(written);
        if (written.status == 0 && !tree.empty()) {
            const Support::Shell::Result referenced = co_await runCodeGit(
                project, history, gitArguments("update-ref", "refs/ambrel/snapshots/" + tree, tree), snapshot, 30s);
            if (referenced.status == 0)
                id = history ? historyPrefix + tree : tree;
        }
    }
    if (id && history)
        fs::rename(index, keptIndex, error);
    removeQuietly(index);
    co_return id;
}

asio::awaitable<bool> isGitWorkTree(fs::path folder)
{
    std::vector<std::string> arguments = gitArguments("rev-parse", "--is-inside-work-tree");
    const Support::Shell::Result result
        = co_await Support::Shell::runReadOnlyGit(std::move(folder), std::move(arguments), 10s);
    co_return trimmedOutput(result) == "true";
}

asio::awaitable<std::optional<std::string>> currentGitBranch(fs::path folder)
{
    std::vector<std::string> arguments = gitArguments("rev-parse", "--abbrev-ref", "HEAD");
    const Support::Shell::Result result
        = co_await Support::Shell::runReadOnlyGit(std::move(folder), std::move(arguments), 10s);
    std::string branch = trimmedOutput(result);
    if (result.status != 0 || branch.empty())
        co_return std::nullopt;
    co_return branch;
}

std::string trimmedOutput(const Support::Shell::Result& result)
{
    return std::string(Foundation::UnicodeText::trimmed(result.standardOutput, Foundation::UnicodeText::Spaces::White));
}

void removeQuietly(const fs::path& path)
{
    std::error_code error;
    fs::remove_all(path, error);
}

bool isHistorySnapshot(std::string_view id)
{
    return id.starts_with(historyPrefix);
}

std::string snapshotRevision(std::string_view id)
{
    std::string revision;
    while (true) {
        const std::size_t found = id.find(historyPrefix);
        revision.append(id.substr(0, found));
        if (found == std::string_view::npos)
            return revision;
        id.remove_prefix(found + historyPrefix.size());
    }
}

fs::path temporaryIndexPath(std::string_view prefix)
{
    std::string uuid = Foundation::newUUIDText();
    for (char& character : uuid)
        character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    return Support::appDataDirectory("tmp") / (std::string(prefix) + uuid);
}

} // namespace Ambrel::Store
