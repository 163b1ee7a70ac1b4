/*
 * Decides for each project root whether work may begin now, has to wait, or is refused, and keeps
 * the marks that decision reads. obstacleTo() judges, hold() and release() change the marks, and
 * the queues in waiters_ keep waiting work in order. enter() queues and sleeps on a timer, while
 * the begin functions throw at once. Work that took a mark must give it back through the matching
 * end function or leave(), because these also run admitWaiting(), which wakes the next in line.
 */
#include "AmbrelClient/ProjectSync/ProjectSyncGates.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

namespace AmbrelClient {

namespace {

using AmbrelProtocol::RPCErrorInfo;

RPCErrorInfo synchronizationInProgress()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
        "Project synchronization is in progress. Finish or cancel it before running tools.");
}

RPCErrorInfo toolsRunning()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Project tools are running. Wait before Git synchronization.");
}

} // namespace

void ProjectSyncWaitCancellation::cancel()
{
    cancelled_ = true;
    // The callback is taken out before it runs, so a second cancel() finds nothing to wake.
    if (const std::function<void()> wake = std::exchange(wake_, nullptr))
        wake();
}

ProjectSyncGates::ProjectSyncGates(const Platform::UptimeClock& clock, Waiting waiting)
    : clock_(clock)
    , waiting_(std::move(waiting))
{
}

asio::awaitable<void> ProjectSyncGates::enter(
    WorkspaceWork work, std::filesystem::path root, std::shared_ptr<ProjectSyncWaitCancellation> cancellation)
{
    const std::string key = root.native();
    const Claim claim = claimOf(work);
    if (cancellation && cancellation->isCancelled())
        throw boost::system::system_error(asio::error::operation_aborted);
    // Idle uploads go first, so that one past its limit cannot refuse this work.
    expireTransfers();
    const std::optional<Obstacle> obstacle = obstacleTo(claim, key, true);
    if (!obstacle) {
        hold(claim, key);
        co_return;
    }
    if (!obstacle->waits)
        throw obstacle->refusal;

    struct Admission {
        bool admitted = false;
        std::unique_ptr<Platform::WaitTimer> timer;
    };
    // Shared by this coroutine, the queue entry and the cancellation, so the flag and timer live
    // as long as one of them can still use them.
    const auto admission = std::make_shared<Admission>();
    admission->timer = waiting_.clock->makeTimer(co_await asio::this_coro::executor);
    // admitWaiting() has already called hold() when it runs this callback, which therefore only
    // sets the flag and ends the sleep.
    const std::uint64_t ticket = enqueue(work, key, [admission] {
        admission->admitted = true;
        admission->timer->cancel();
    });
    // Only the sleep ends here. The flag stays false, so the code below takes the entry out of the
    // queue.
    if (cancellation)
        cancellation->wake_ = [admission] { admission->timer->cancel(); };
    bool elapsed = false;
    std::exception_ptr failure;
    // The exception is kept rather than passed on at once, since the root may already be held, and
    // otherwise the queue entry must still be removed.
    try {
        elapsed = co_await admission->timer->wait(waiting_.limit);
    } catch (...) {
        failure = std::current_exception(); // Cancelled before the wait began.
    }
    if (cancellation)
        cancellation->wake_ = nullptr;
    // Admission wins over a cancellation that came at the same time: the caller then holds the
    // root, and gives it back as after any other admission.
    if (admission->admitted)
        co_return;
    // Must come before the throws below: an entry left behind would later be admitted and hold the
    // root for a caller that has gone.
    withdraw(key, ticket);
    if (failure)
        std::rethrow_exception(failure);
    if (!elapsed)
        throw boost::system::system_error(asio::error::operation_aborted);
    // The root is judged afresh, so the sentence fits what blocks it now. If nothing does any
    // more, the general sentence is used.
    const std::optional<Obstacle> remaining = obstacleTo(claim, key, true);
    throw remaining ? remaining->refusal : synchronizationInProgress();
}

void ProjectSyncGates::leave(WorkspaceWork work, const std::filesystem::path& root)
{
    // Released first, because admitWaiting() judges by the remaining marks. With two tool calls
    // running and a code operation queued, the first leave() lowers the count to 1 and admits
    // nothing; the second removes the count and admits the code operation.
    release(claimOf(work), root.native());
    admitWaiting(root.native());
}

void ProjectSyncGates::requireAvailable(const std::filesystem::path& root)
{
    // hold() records nothing for a start, so this is a check alone and needs no matching end.
    beginNow(Claim::ExecutionStart, root.native());
}

void ProjectSyncGates::beginExecution(const std::filesystem::path& root)
{
    beginNow(Claim::ToolCall, root.native());
}

void ProjectSyncGates::endExecution(const std::filesystem::path& root)
{
    leave(WorkspaceWork::ToolCall, root);
}

void ProjectSyncGates::beginGit(const std::filesystem::path& root)
{
    beginNow(Claim::GitSync, root.native());
}

void ProjectSyncGates::endGit(const std::filesystem::path& root)
{
    // Git synchronisation has no WorkspaceWork value, so the two steps of leave() are repeated
    // here.
    release(Claim::GitSync, root.native());
    admitWaiting(root.native());
}

void ProjectSyncGates::expireTransfers()
{
    const double now = clock_.now();
    // Identifiers are collected first, because erasing from the map inside the loop over it would
    // invalidate the loop's iterator.
    std::vector<std::string> expired;
    for (const auto& [identifier, transfer] : transfers_) {
        // An upload idle for exactly 600 seconds is still kept.
        if (now - transfer.touched > transferIdleSeconds)
            expired.push_back(identifier);
    }
    for (const auto& identifier : expired) {
        const auto found = transfers_.find(identifier);
        std::error_code error;
        // remove() also returns false for a file that is already gone, but then sets no error, so
        // only real failures are logged.
        if (!std::filesystem::remove(found->second.temporary, error) && error)
            log_.warning("Could not delete the staging file of expired upload " + identifier + ": " + error.message());
        transfers_.erase(found);
    }
}

bool ProjectSyncGates::isGitRunning(const std::filesystem::path& root) const
{
    return gitRoots_.contains(root.native()) || codeRoots_.contains(root.native());
}

std::int64_t ProjectSyncGates::runningExecutions(const std::filesystem::path& root) const
{
    const auto found = executions_.find(root.native());
    return found == executions_.end() ? 0 : found->second;
}

std::size_t ProjectSyncGates::waitingWork(const std::filesystem::path& root) const
{
    const auto found = waiters_.find(root.native());
    return found == waiters_.end() ? 0 : found->second.size();
}

ProjectSyncGates::Claim ProjectSyncGates::claimOf(WorkspaceWork work)
{
    switch (work) {
    case WorkspaceWork::ExecutionStart:
        return Claim::ExecutionStart;
    case WorkspaceWork::ToolCall:
        return Claim::ToolCall;
    case WorkspaceWork::CodeOperation:
        return Claim::CodeOperation;
    }
    return Claim::CodeOperation;
}

// A history synchronisation and an upload are the user's and refuse at once; the turns' own
// work lasts seconds and waits for each other. Work waiting already never lets a history
// synchronisation or an upload in: it waits only while a tool call or a code operation holds
// the root, which refuse both.
std::optional<ProjectSyncGates::Obstacle> ProjectSyncGates::obstacleTo(
    Claim claim, const std::string& root, bool behindWaiting) const
{
    // These two stop every kind of claim, and none may wait for them.
    if (gitRoots_.contains(root) || hasPendingTransfer(root))
        return Obstacle{synchronizationInProgress(), false};
    const bool codeHeld = codeRoots_.contains(root);
    // Newcomers line up behind the queue. admitWaiting() passes false, since the front entry would
    // otherwise be blocked by its own presence.
    const bool queued = behindWaiting && waiters_.contains(root);
    const bool toolsRun = executions_.contains(root);
    switch (claim) {
    case Claim::GitSync:
        if (codeHeld)
            return Obstacle{synchronizationInProgress(), false};
        if (toolsRun)
            return Obstacle{toolsRunning(), false};
        return std::nullopt;
    // Running tool calls are no obstacle here, so several can share a root.
    case Claim::ExecutionStart:
    case Claim::ToolCall:
        if (codeHeld || queued)
            return Obstacle{synchronizationInProgress(), true};
        return std::nullopt;
    case Claim::CodeOperation:
        if (codeHeld || queued)
            return Obstacle{synchronizationInProgress(), true};
        if (toolsRun)
            return Obstacle{toolsRunning(), true};
        return std::nullopt;
    }
    return std::nullopt;
}

void ProjectSyncGates::beginNow(Claim claim, const std::string& root)
{
    // The refusal is thrown before hold(), so a refused claim leaves no mark.
    expireTransfers();
    if (const std::optional<Obstacle> obstacle = obstacleTo(claim, root, true))
        throw obstacle->refusal;
    hold(claim, root);
}

void ProjectSyncGates::hold(Claim claim, const std::string& root)
{
    switch (claim) {
    case Claim::ExecutionStart:
        return;
    case Claim::ToolCall:
        ++executions_[root];
        return;
    case Claim::CodeOperation:
        codeRoots_.insert(root);
        return;
    case Claim::GitSync:
        gitRoots_.insert(root);
        return;
    }
}

void ProjectSyncGates::release(Claim claim, const std::string& root)
{
    switch (claim) {
    case Claim::ExecutionStart:
        return;
    case Claim::ToolCall:
        // The entry is erased at zero because obstacleTo() asks only whether it exists; a count
        // left at 0 would still block code operations and Git. A release without an entry does
        // nothing.
        if (const auto found = executions_.find(root); found != executions_.end() && --found->second <= 0)
            executions_.erase(found);
        return;
    case Claim::CodeOperation:
        codeRoots_.erase(root);
        return;
    case Claim::GitSync:
        gitRoots_.erase(root);
        return;
    }
}

std::uint64_t ProjectSyncGates::enqueue(WorkspaceWork work, const std::string& root, std::function<void()> admit)
{
    // Tickets are unique across all roots, so withdraw() can remove exactly one entry even when
    // others have the same work.
    const std::uint64_t ticket = ++nextTicket_;
    waiters_[root].push_back({ticket, work, std::move(admit)});
    return ticket;
}

void ProjectSyncGates::withdraw(const std::string& root, std::uint64_t ticket)
{
    const auto found = waiters_.find(root);
    if (found == waiters_.end())
        return;
    std::erase_if(found->second, [ticket](const Waiter& waiter) { return waiter.ticket == ticket; });
    if (found->second.empty())
        waiters_.erase(found);
    // The removed entry may have been what held the others back. If a code operation gives up
    // waiting for a running tool call, a tool call queued behind it can start at once.
    admitWaiting(root);
}

void ProjectSyncGates::admitWaiting(const std::string& root)
{
    const auto found = waiters_.find(root);
    if (found == waiters_.end())
        return;
    std::deque<Waiter>& queue = found->second;
    // The root is judged again after each admission. On a free root, a queue of tool, tool, code,
    // tool admits the first two; the code operation then meets a count of 2 and stops the loop,
    // and the last tool call stays behind it.
    while (!queue.empty() && !obstacleTo(claimOf(queue.front().work), root, false)) {
        Waiter admitted = std::move(queue.front());
        queue.pop_front();
        hold(claimOf(admitted.work), root);
        admitted.admit();
    }
    // An empty queue must not stay in the map, as obstacleTo() takes the mere key for waiting
    // work.
    if (queue.empty())
        waiters_.erase(found);
}

bool ProjectSyncGates::hasPendingTransfer(const std::string& root) const
{
    return std::ranges::any_of(transfers_, [&root](const auto& entry) { return entry.second.root.native() == root; });
}

} // namespace AmbrelClient
