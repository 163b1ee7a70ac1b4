#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/SyncFileState.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"
#include "Platform/Uptime.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace AmbrelClient {

struct StagingWrite;

// What an agent's turn does in a workspace folder: the start of its execution, which holds
// nothing; a tool call, which the root counts while it runs; a code snapshot or restore, which
// holds a short mark of its own.
enum class WorkspaceWork { ExecutionStart, ToolCall, CodeOperation };

// How long the turns' work waits for its project folder, on which clock.
struct ProjectSyncWaiting {
    std::shared_ptr<Platform::WaitClock> clock = Platform::bootWaitClock();
    std::chrono::nanoseconds limit = std::chrono::minutes(1);
};

// Ends a wait for a project folder early, as when the waiting turn is stopped. Used only on the
// strand of the gates' owner. It stays cancelled: a wait that begins afterwards ends at once,
// and work already admitted is not affected.
class ProjectSyncWaitCancellation {
public:
    void cancel();
    bool isCancelled() const { return cancelled_; }

private:
    friend class ProjectSyncGates;
    bool cancelled_ = false;
    std::function<void()> wake_;
};

// The per-folder gates that keep apart the kinds of work on one project folder: uploads, Git
// history synchronisation, and the tool calls and code operations of agents' turns. A root is
// known by its path text exactly as the caller gives it, without normalisation.
//
// A Git history synchronisation or an upload is refused at once while other work holds the
// root, and refuses all else while it runs. The turns' own work waits instead: a code operation
// for the root's tool calls and for another code operation, a start or a tool call for a code
// operation. Waiting work is admitted first come, first served, so tool calls that come after a
// waiting code operation queue behind it.
//
// Not thread-safe: the project sync store owns one and uses it only on its strand, so every
// check and its update form one step; enter() waits on that strand without blocking it.
class ProjectSyncGates {
public:
    // One pending upload.
    struct Transfer {
        // The project root of the upload's first request.
        std::filesystem::path root{};
        // The destination's relative sync path.
        std::string path{};
        // The destination's state when the upload began; absent: it must not exist.
        std::optional<AmbrelProtocol::SyncFileState> expected{};
        // The state the destination will have.
        AmbrelProtocol::SyncFileState desired{};
        // The staging file that receives the bytes.
        std::filesystem::path temporary{};
        std::int64_t received = 0;
        // The clock's time of the first request or of the last accepted chunk.
        double touched = 0;
        bool manual = false;
        // For bytes that come as sync data frames: their stream, the only sender whose frames
        // count, and the refusal that stopped taking them.
        std::optional<std::uint32_t> streamId{};
        std::string streamSender{};
        std::optional<AmbrelProtocol::RPCErrorInfo> streamFailure{};
        // The staging file held open for the transfer, with the digest of the bytes written to
        // it; closed when the transfer goes.
        std::shared_ptr<StagingWrite> staged{};
        bool operator==(const Transfer&) const = default;
    };

    using Waiting = ProjectSyncWaiting;

    // Seconds without a request after which an upload is dropped.
    static constexpr double transferIdleSeconds = 600;

    // Idle time is measured on the clock, which the gates keep a reference to, so that a
    // change of the wall clock neither ends nor stretches an upload.
    explicit ProjectSyncGates(
        const Platform::UptimeClock& clock = Platform::systemUptimeClock(), Waiting waiting = {});

    // Waits on the caller's strand, the owner's, until the work may run in the root, then holds
    // the root for it until leave(). Refuses at once with RPCErrorInfo (unavailable, "Project
    // synchronization is in progress. Finish or cancel it before running tools.") while a Git
    // history synchronisation or a pending upload holds the root. A wait that outlasts the
    // limit refuses with the sentence of what still holds the root: (unavailable, "Project
    // tools are running. Wait before Git synchronization.") for a code operation that waited
    // for tool calls, else the one above. A wait cancelled through `cancellation` or through
    // the caller's cancellation throws operation_aborted. A refused or cancelled wait holds
    // nothing, and the work queued behind it moves up.
    asio::awaitable<void> enter(WorkspaceWork work, std::filesystem::path root,
        std::shared_ptr<ProjectSyncWaitCancellation> cancellation = nullptr);
    // Gives back what enter() took, and admits the waiting work that may now run.
    void leave(WorkspaceWork work, const std::filesystem::path& root);

    // The forms that never wait: each refuses at once where enter() would wait, with the same
    // sentence. requireAvailable() is the check of a start; beginExecution() that of a tool call.
    void requireAvailable(const std::filesystem::path& root);
    void beginExecution(const std::filesystem::path& root);
    void endExecution(const std::filesystem::path& root);
    // A Git history synchronisation's mark. Refused with RPCErrorInfo (unavailable, "Project
    // synchronization is in progress. Finish or cancel it before running tools.") while the
    // root holds a Git mark, a code operation or a pending upload, and with (unavailable,
    // "Project tools are running. Wait before Git synchronization.") while a tool call runs
    // there. A refusal changes nothing.
    void beginGit(const std::filesystem::path& root);
    // Clears the root's Git mark; nothing happens without one.
    void endGit(const std::filesystem::path& root);
    // Drops every upload idle for more than transferIdleSeconds together with its staging
    // file. A staging file already gone is dropped quietly; one that cannot be deleted is
    // logged and its upload dropped all the same, so that it never keeps a root refused.
    void expireTransfers();

    // Whether a Git history synchronisation or a code operation holds the root.
    bool isGitRunning(const std::filesystem::path& root) const;
    // The number of tool calls running in the root.
    std::int64_t runningExecutions(const std::filesystem::path& root) const;
    // The work waiting for the root.
    std::size_t waitingWork(const std::filesystem::path& root) const;

    // The pending uploads by their identifiers, for the transfer operations.
    std::map<std::string, Transfer>& transfers() { return transfers_; }
    const std::map<std::string, Transfer>& transfers() const { return transfers_; }

    // The current time of the gates' clock, for a transfer's `touched`.
    double now() const { return clock_.now(); }

private:
    // Every kind of work the gates judge.
    enum class Claim { ExecutionStart, ToolCall, CodeOperation, GitSync };
    // Why work cannot begin now, and whether it may wait for that to pass.
    struct Obstacle {
        AmbrelProtocol::RPCErrorInfo refusal;
        bool waits = false;
    };
    struct Waiter {
        std::uint64_t ticket = 0;
        WorkspaceWork work = WorkspaceWork::ExecutionStart;
        // Tells the waiting enter() that it holds the root now.
        std::function<void()> admit;
    };

    static Claim claimOf(WorkspaceWork work);
    // The one decision on what waits and what is refused; nothing when the claim may begin.
    // `behindWaiting`: whether work already waiting for the root goes first.
    std::optional<Obstacle> obstacleTo(Claim claim, const std::string& root, bool behindWaiting) const;
    // Holds the root for the claim, or throws the refusal when it cannot begin now.
    void beginNow(Claim claim, const std::string& root);
    void hold(Claim claim, const std::string& root);
    void release(Claim claim, const std::string& root);
    std::uint64_t enqueue(WorkspaceWork work, const std::string& root, std::function<void()> admit);
    void withdraw(const std::string& root, std::uint64_t ticket);
    // Admits the root's waiting work from the front while it may begin.
    void admitWaiting(const std::string& root);
    bool hasPendingTransfer(const std::string& root) const;

    const Platform::UptimeClock& clock_;
    Waiting waiting_;
    std::map<std::string, Transfer> transfers_;
    std::map<std::string, std::int64_t> executions_;
    std::set<std::string> gitRoots_;
    std::set<std::string> codeRoots_;
    std::map<std::string, std::deque<Waiter>> waiters_;
    std::uint64_t nextTicket_ = 0;
    Platform::Logger log_{"project-sync"};
};

} // namespace AmbrelClient
