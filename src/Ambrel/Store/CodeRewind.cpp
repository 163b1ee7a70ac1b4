/*
 * Puts a project's files back to an earlier snapshot, saving the present ones first. rewindCode
 * waits for the turn of its key, takes a snapshot of the files as they are now and passes both
 * snapshots to rewindInTurn. That compares the two trees, checks the paths, commits a backup and
 * only then writes or deletes files, so a refusal up to the backup leaves the project's files as
 * they were. Git's work goes through one temporary index. Failures leave as exceptions, and the
 * destructors then remove that index and pass the turn on.
 */
#include "Ambrel/Store/CodeRewind.hpp"

#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Store/TurnDiff.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

// g++ 12 reports asio's coroutine frame allocation as mismatched for some frame layouts; the
// frame's operator new and delete are a matching pair of the library.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace Ambrel::Store {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using AmbrelProtocol::RPCErrorInfo;
using Support::Shell::Result;

const std::string backupIdentityName = "Ambrel";
const std::string backupIdentityEmail = "ambrel@localhost";

// One waiting line per project, process-wide: a rewind holds its project's turn until it ends
// and then hands it to the next waiter, whatever executor that one runs on.
class RewindTurns {
public:
    using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    // Ownership of one key's turn. It cannot be copied, so the key is released once, when the
    // owner is destroyed, also when an exception unwinds the coroutine.
    class Turn {
    public:
        // Takes nothing by itself: the key must already be in held_ when a Turn is made, as take
        // ensures on both of its paths.
        explicit Turn(std::string key)
            : key_(std::move(key))
        {
        }
        ~Turn() { shared().release(key_); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        std::string key_;
    };

    static RewindTurns& shared()
    {
        static RewindTurns turns;
        return turns;
    }

    // Gives the turn at once when the key is free, otherwise joins the back of its line. With A
    // holding and B and C waiting, A's release wakes B, and C stays queued until B's Turn is
    // destroyed.
    asio::awaitable<std::unique_ptr<Turn>> take(std::string key)
    {
        std::shared_ptr<Signal> signal;
        {
            std::lock_guard lock(mutex_);
            if (held_.insert(key).second)
                co_return std::make_unique<Turn>(std::move(key));
            // The buffer of one keeps a signal that release sends after the lock is dropped but
            // before the receive below starts; without it that wake-up could be missed.
            signal = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
            waiting_[key].push_back(signal);
        }
        // The wait happens outside the lock, since release needs the mutex to send the signal. On
        // waking, the key is still in held_, so no newcomer can have slipped in between.
        co_await signal->async_receive(asio::use_awaitable);
        co_return std::make_unique<Turn>(std::move(key));
    }

private:
    void release(const std::string& key)
    {
        std::lock_guard lock(mutex_);
        auto line = waiting_.find(key);
        while (line != waiting_.end() && !line->second.empty()) {
            // A waiter whose task has ended holds no reference any more and is passed over.
            std::shared_ptr<Signal> next = line->second.front().lock();
            line->second.pop_front();
            // A successful send hands the turn over, so the key stays in held_. It is freed below
            // only when no waiter could take it.
            if (next && next->try_send(boost::system::error_code{}))
                return;
        }
        if (line != waiting_.end())
            waiting_.erase(line);
        held_.erase(key);
    }

    std::mutex mutex_;
    // Keys whose turn is taken or being handed over; mutex_ guards this set and the waiting lines
    // together.
    std::set<std::string> held_;
    std::map<std::string, std::deque<std::weak_ptr<Signal>>> waiting_;
};

[[noreturn]] void refuse(RPCErrorInfo::Code code, std::string message)
{
    throw RPCErrorInfo(code, std::move(message));
}

// Whether a changed path may be written or deleted: it stays inside the project, reaches no
// symbolic link and no ".git", and is not a folder now.
bool isSafeChangedPath(const fs::path& project, const std::string& path)
{
    if (path.starts_with('/'))
        return false;
    for (const auto& piece : fs::path(path)) {
        if (piece == ".." || piece == ".git")
            return false;
    }
    const fs::path location = (project / path).lexically_normal();
    // The added slash keeps a sibling out: for project "/work/app", "/work/app2/x" does not pass.
    if (!location.string().starts_with(project.string() + "/"))
        return false;
    std::error_code error;
    // Resolves the links in whatever part of the path exists and accepts a missing tail, so a
    // deleted file can still be restored. If "lib" links to "/other", "lib/a.c" resolves to
    // "/other/a.c", differs from the location and is refused.
    const fs::path resolved = fs::weakly_canonical(location, error);
    if (error || resolved != location)
        return false;
    const fs::file_status status = fs::symlink_status(location, error);
    return !fs::exists(status) || !fs::is_directory(status);
}

bool somethingAt(const fs::path& path)
{
    // The link itself is examined, not its destination, so a dangling link counts as something.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

struct ChangeLists {
    std::vector<std::string> restore;
    std::vector<std::string> remove;
};

// Removes the rewind index when the rewind ends, however it ends.
struct IndexFile {
    fs::path path;
    ~IndexFile() { removeQuietly(path); }
};

asio::awaitable<std::optional<std::string>> rewindInTurn(fs::path project, std::string target, bool history,
                                                         GitEnvironment environment, std::string current)
{
    const std::string targetRevision = snapshotRevision(target);
    const std::string currentRevision = snapshotRevision(current);
    // Git names a tree by its content, so equal ids mean there is nothing to change and no backup
    // is needed.
    if (targetRevision == currentRevision)
        co_return std::nullopt;

    // The diff runs from target to current, so "A" marks a file the target lacks. Without rename
    // detection each entry is one status and one path, which the pair parsing relies on.
    const Result compared = co_await runCodeGit(project, history,
        gitArguments("diff", "--name-status", "--no-renames", "-z", "--relative", targetRevision, currentRevision),
        environment, 60s);
    if (compared.status != 0)
        refuse(RPCErrorInfo::Code::InternalError, "Couldn't compare code changes; nothing was rewound.");

    ChangeLists changes;
    for (auto& [status, path] : parseNulPairs(compared.standardOutput)) {
        // A file added since the target is removed; one modified or deleted since then is
        // restored. All paths are checked before anything is written.
        if (!isSafeChangedPath(project, path))
            refuse(RPCErrorInfo::Code::Invalid,
                "Code rewind refuses symlinks and directory replacements. No files were restored.");
        (status.starts_with('A') ? changes.remove : changes.restore).push_back(std::move(path));
    }

    const Result listed
        = co_await runCodeGit(project, history, gitArguments("ls-tree", "-r", targetRevision), environment, 30s);
    // A failed listing is refused like a forbidden entry. The modes 120000 and 160000 are git's
    // for symbolic links and submodules, and the whole listing is searched, not only the changed
    // paths.
    bool linksOrSubmodules = listed.status != 0;
    for (std::size_t start = 0; start < listed.standardOutput.size() && !linksOrSubmodules;) {
        const std::size_t end = std::min(listed.standardOutput.find('\n', start), listed.standardOutput.size());
        const std::string_view line = std::string_view(listed.standardOutput).substr(start, end - start);
        linksOrSubmodules = line.starts_with("120000 ") || line.starts_with("160000 ");
        start = end + 1;
    }
    if (linksOrSubmodules)
        refuse(RPCErrorInfo::Code::Invalid, "Code rewind does not restore symlinks or submodules.");

    const IndexFile index{temporaryIndexPath("ambrel-rewind-")};
    GitEnvironment rewind = environment;
    // Points git at the temporary index, so the steps below leave the repository's usual index
    // alone.
    rewind["GIT_INDEX_FILE"] = index.path.string();

    // Starts the backup from the current snapshot, so it also holds the files that this rewind
    // does not touch.
    if ((co_await runCodeGit(project, history, gitArguments("read-tree", currentRevision), rewind, 30s)).status != 0)
        refuse(RPCErrorInfo::Code::InternalError, "Couldn't prepare backup; nothing was rewound.");
    std::vector<std::string> saved = changes.restore;
    saved.insert(saved.end(), changes.remove.begin(), changes.remove.end());
    for (const std::string& path : saved) {
        // A path deleted since the target has nothing on disk to save, and adding it would fail.
        if (!somethingAt(project / path))
            continue;
        // Forced, because a file about to be overwritten may be ignored by git and so be missing
        // from the snapshot.
        if ((co_await runCodeGit(project, history, gitArguments("add", "-f", "--", path), rewind, 30s)).status != 0)
            refuse(RPCErrorInfo::Code::InternalError, "Couldn't back up current files; nothing was rewound.");
    }
    const Result written = co_await runCodeGit(project, history, gitArguments("write-tree"), rewind, 30s);
    const std::string tree = trimmedOutput(written);
    if (written.status != 0)
        refuse(RPCErrorInfo::Code::InternalError, "Couldn't write backup; nothing was rewound.");

    // commit-tree needs an author and a committer, and the history form shuts out the user's
    // configuration that would normally supply them.
    rewind["GIT_AUTHOR_NAME"] = backupIdentityName;
    rewind["GIT_COMMITTER_NAME"] = backupIdentityName;
    rewind["GIT_AUTHOR_EMAIL"] = backupIdentityEmail;
    rewind["GIT_COMMITTER_EMAIL"] = backupIdentityEmail;
    std::vector<std::string> commitArguments = gitArguments("commit-tree", tree, "-m", "Ambrel: before rewind");
    const Result committed = co_await runCodeGit(project, history, std::move(commitArguments), rewind, 30s);
    const std::string commit = trimmedOutput(committed);
    const std::string backupRef = "refs/ambrel/backups/" + Foundation::newUUIDText();
    // The ref keeps the commit reachable, so git's garbage collection does not drop it. File
    // changes begin only after this has succeeded.
    const bool kept = committed.status == 0 && !commit.empty()
        && (co_await runCodeGit(project, history, gitArguments("update-ref", backupRef, commit), rewind, 30s)).status == 0;
    if (!kept)
        refuse(RPCErrorInfo::Code::InternalError, "Couldn't save backup; nothing was rewound.");
    const std::string location = history ? codeHistoryRepository(project).string() + " :: " + backupRef : backupRef;

    // Replaces the index content with the target's, from which checkout-index writes below. From
    // here on each refusal names the backup location.
    if ((co_await runCodeGit(project, history, gitArguments("read-tree", targetRevision), rewind, 60s)).status != 0)
        refuse(RPCErrorInfo::Code::InternalError,
            "Couldn't read earlier source. Current files backed up at " + location);
    const std::string unfinished = "Source restore did not finish. Current files backed up at " + location;
    for (const std::string& path : changes.restore) {
        std::error_code error;
        fs::create_directories((project / path).parent_path(), error);
        if (error)
            refuse(RPCErrorInfo::Code::InternalError, unfinished);
        const Result restored
            = co_await runCodeGit(project, history, gitArguments("checkout-index", "-f", "--", path), rewind, 120s);
        if (restored.status != 0)
            refuse(RPCErrorInfo::Code::InternalError, unfinished);
    }
    for (const std::string& path : changes.remove) {
        std::error_code error;
        // A file that is already gone is not an error here, so it does not stop the rewind.
        fs::remove(project / path, error);
        if (error)
            refuse(RPCErrorInfo::Code::InternalError, unfinished);
    }
    co_return location;
}

} // namespace

asio::awaitable<std::optional<std::string>> rewindCode(fs::path project, std::string target)
{
    const fs::path folder = standardizedPath(project);
    const bool history = isHistorySnapshot(target);
    const std::string key = history ? codeHistoryRepository(folder).string() : folder.string();
    // Taken before the snapshot, so that it sees the finished result of the previous rewind under
    // this key. The named variable holds the turn until this coroutine ends.
    const std::unique_ptr<RewindTurns::Turn> turn = co_await RewindTurns::shared().take(key);

    // Taken in the target's form, so that both trees lie in the same repository and can be
    // compared.
    const std::optional<std::string> current = co_await takeCodeSnapshot(folder, history);
    const std::optional<GitEnvironment> environment = co_await codeHistoryEnvironment(folder, history);
    if (!current || !environment)
        refuse(RPCErrorInfo::Code::Unavailable, "Couldn't back up current source; no files were rewound.");
    co_return co_await rewindInTurn(folder, std::move(target), history, *environment, *current);
}

} // namespace Ambrel::Store
