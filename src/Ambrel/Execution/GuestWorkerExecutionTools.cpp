// Tool calls, turn control and code operations. Tool calls of one execution may be outstanding
// together with a stop and a resume; the turn's counters order them.
#include "Ambrel/Execution/GuestWorkerExecution.hpp"

#include "AmbrelClient/ProjectSync/ProjectSyncStore.hpp"
#include "AmbrelProtocol/ExecutionVMTools.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace Ambrel::Execution {

using AmbrelClient::ProjectSyncStore;
using AmbrelClient::ProjectSyncWaitCancellation;
using AmbrelClient::WorkspaceWork;
using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;
using Foundation::JSONValue;

namespace {

// The file browsing tools of the host's file requests, admitted beside the execution tools.
constexpr std::array<std::string_view, 3> fileToolNames{"files_read", "files_list", "files_search"};
// The tools that only read the project: "view" access suffices.
constexpr std::array<std::string_view, 6> readingToolNames{
    "vm_identity", "vm_toolchain", "vm_read_file", "files_read", "files_list", "files_search"};

template <std::size_t Count>
bool namedIn(const std::array<std::string_view, Count>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isAdmittedTool(const std::string& name)
{
    const std::vector<std::string>& executionTools = AmbrelProtocol::ExecutionVMTools::names();
    return namedIn(fileToolNames, name)
        || std::find(executionTools.begin(), executionTools.end(), name) != executionTools.end();
}

// The method a tool travels as, and how long its call may take.
struct ToolRoute {
    std::string method;
    std::chrono::nanoseconds timeout;
};

// The tool table: the first row that matches decides; a row names a tool, or a prefix of tools
// when it ends in "*". Every other tool travels under its name with the time-out of `otherTool`.
struct ToolRouteRow {
    std::string_view tool;
    std::string_view method; // Empty: the tool's own name.
    std::chrono::nanoseconds GuestWorkerExecution::Timing::*timeout;
};

using Timing = GuestWorkerExecution::Timing;
// "vm_identity" is the one row that renames: it travels as "identity". A tool such as "ios_build"
// keeps its own name and takes the iosTool time-out. The rows do not overlap, so their order
// begins to matter once a new row covers a name that another one matches.
constexpr std::array<ToolRouteRow, 5> toolRoutes{{
    {"vm_identity", "identity", &Timing::identityTool},
    {"ios_*", "", &Timing::iosTool},
    {"vm_exec", "", &Timing::execTool},
    {"vm_toolchain", "", &Timing::toolchainTool},
    {"vm_process", "", &Timing::processTool},
}};

ToolRoute routeOf(const std::string& name, const Timing& timing)
{
    for (const ToolRouteRow& row : toolRoutes) {
        // The star is cut off before the comparison: "ios_*" becomes the prefix "ios_", which
        // "ios_build" starts with and "iosbuild" does not. A row without a star has to equal the
        // whole name.
        const bool matches = row.tool.ends_with('*') ? name.starts_with(row.tool.substr(0, row.tool.size() - 1))
                                                     : name == row.tool;
        if (matches)
            return {row.method.empty() ? name : std::string(row.method), timing.*row.timeout};
    }
    return {name, timing.otherTool};
}

RPCErrorInfo previousTurnStopped()
{
    return {Code::Unavailable, "The previous turn was stopped."};
}

RPCErrorInfo stopInProgress()
{
    return {Code::Unavailable, "A stop is in progress."};
}

JSONValue emptyParameters()
{
    return JSONValue(JSONValue::Object{});
}

// Counts one tool call from its admission until it returns, whichever way it leaves.
class CountedToolCall {
public:
    explicit CountedToolCall(std::int64_t& count)
        : count_(count)
    {
        ++count_;
    }
    ~CountedToolCall() { --count_; }
    CountedToolCall(const CountedToolCall&) = delete;
    CountedToolCall& operator=(const CountedToolCall&) = delete;

private:
    std::int64_t& count_;
};

} // namespace

// Runs the operation on the execution's strand and hands its result back to the caller. The
// coroutine lambda captures nothing: the shared pointer and the operation are parameters, so they
// live in the coroutine's frame until the work ends. Captures of a coroutine lambda would stay in
// the lambda object, which may be gone by then.
template <typename T, typename Operation>
asio::awaitable<T> GuestWorkerExecution::onOwnStrand(Operation operation)
{
    auto running = [](std::shared_ptr<GuestWorkerExecution> self, Operation operation) -> asio::awaitable<T> {
        // The awaitable may refer to captures inside `operation`, as in restoreCode, so
        // `operation` has to stay alive in this frame until the await is over.
        auto work = operation(*self);
        co_return co_await std::move(work);
    };
    auto ran = running(shared_from_this(), std::move(operation));
    co_return co_await Platform::onStrand(strand_, std::move(ran));
}

asio::awaitable<GuestWorkerExecution::TurnState> GuestWorkerExecution::turnState()
{
    auto reading = onOwnStrand<TurnState>([](GuestWorkerExecution& self) -> asio::awaitable<TurnState> {
        co_return self.turn_;
    });
    co_return co_await std::move(reading);
}

// Tool calls

asio::awaitable<JSONValue> GuestWorkerExecution::callTool(std::string name, JSONValue arguments)
{
    auto calling = onOwnStrand<JSONValue>(
        [name = std::move(name), arguments = std::move(arguments)](GuestWorkerExecution& self) mutable {
            return self.callToolOnStrand(std::move(name), std::move(arguments));
        });
    co_return co_await std::move(calling);
}

// Each co_await lets other work of the strand run, so a stop can come in the middle of the
// admission; the generation taken at the start shows it. Example: the call reads 4, a stop raises
// the turn to 5, and the call is refused before anything is sent.
asio::awaitable<JSONValue> GuestWorkerExecution::callToolOnStrand(std::string name, JSONValue arguments)
{
    if (turn_.paused)
        throw previousTurnStopped();
    const std::int64_t generation = turn_.generation;
    // Counted before the first wait, so a stop or a resume that comes during the start already
    // sees the call: stopTurnOnStrand waits for zero, and resumeTurnOnStrand refuses until then.
    const CountedToolCall counted(turn_.activeCalls);
    authorizeOnStrand(!namedIn(readingToolNames, name));
    auto starting = startOnStrand();
    co_await std::move(starting);
    // A stop came while this call was checked or the component started.
    if (turn_.generation != generation || turn_.paused)
        throw previousTurnStopped();
    if (!isAdmittedTool(name))
        throw RPCErrorInfo(Code::Forbidden, "Non-VM tools are disabled.");
    ToolRoute route = routeOf(name, services_->timing);
    auto calling = requestWithinSyncMark(WorkspaceWork::ToolCall, std::move(route.method), std::move(arguments),
        route.timeout);
    co_return co_await std::move(calling);
}

// With a workspace the request goes out between entering and leaving the project folder's sync
// gate; without one it is sent directly. Work that has entered leaves again whether the request
// succeeds, fails or is refused because of a stop.
asio::awaitable<JSONValue> GuestWorkerExecution::requestWithinSyncMark(
    WorkspaceWork work, std::string method, JSONValue params, std::chrono::nanoseconds timeout)
{
    // An awaitable does not run until it is awaited, so preparing the request here sends nothing;
    // it goes out at the co_await below, after the gate has been entered.
    auto sending = requestOnStrand(std::move(method), std::move(params), timeout);
    if (!workspace_)
        co_return co_await std::move(sending);
    const std::int64_t generation = turn_.generation;
    // Stands outside the try block: when entering throws, the work holds nothing and leaveSyncGate
    // must not run.
    co_await enterSyncGate(work);
    std::optional<JSONValue> result;
    std::exception_ptr failure;
    // A co_await is not allowed in a catch block, so the exception is kept, the gate is left, and
    // only then is it thrown again.
    try {
        // A stop came while the work waited for the folder.
        if (turn_.generation != generation)
            throw previousTurnStopped();
        result = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled caller has already lost the component; the folder is given back all the
    // same, or it would stay closed to synchronisation.
    co_await asio::this_coro::reset_cancellation_state();
    co_await leaveSyncGate(work);
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*result);
}

// Waits on the store's strand until the work may enter the folder, and returns at once when there
// is no store. The cancellation stands in syncWaits_ for as long as the wait lasts, which is how a
// stop reaches it through cancelSyncWaits.
asio::awaitable<void> GuestWorkerExecution::enterSyncGate(WorkspaceWork work)
{
    const std::shared_ptr<ProjectSyncStore> store = services_->syncStore;
    if (!store)
        co_return;
    auto entering = [](std::shared_ptr<ProjectSyncStore> store, WorkspaceWork work, std::filesystem::path root,
                        std::shared_ptr<ProjectSyncWaitCancellation> cancellation) -> asio::awaitable<void> {
        co_await store->enter(work, std::move(root), std::move(cancellation));
    };
    const auto cancellation = std::make_shared<ProjectSyncWaitCancellation>();
    syncWaits_.push_back(cancellation);
    const std::int64_t generation = turn_.generation;
    std::exception_ptr failure;
    try {
        auto entered = entering(store, work, root_, cancellation);
        co_await Platform::onStrand(store->strand(), std::move(entered));
    } catch (...) {
        failure = std::current_exception();
    }
    std::erase(syncWaits_, cancellation);
    // A wait that succeeded counts as entered even when a stop came meanwhile. Throwing here would
    // keep the folder held; requestWithinSyncMark compares the generations next, refuses the work
    // and leaves the gate.
    if (!failure)
        co_return;
    // A close ends the wait as a cancellation.
    if (turn_.generation != generation && !expired_)
        throw previousTurnStopped();
    std::rethrow_exception(failure);
}

asio::awaitable<void> GuestWorkerExecution::leaveSyncGate(WorkspaceWork work)
{
    const std::shared_ptr<ProjectSyncStore> store = services_->syncStore;
    if (!store)
        co_return;
    auto leaving = [](std::shared_ptr<ProjectSyncStore> store, WorkspaceWork work,
                       std::filesystem::path root) -> asio::awaitable<void> {
        store->leave(work, root);
        co_return;
    };
    auto left = leaving(store, work, root_);
    co_await Platform::onStrand(store->strand(), std::move(left));
}

// Each posted handler holds its own shared pointer, so the cancellation stays valid after
// enterSyncGate has taken it off the list.
void GuestWorkerExecution::cancelSyncWaits()
{
    const std::shared_ptr<ProjectSyncStore> store = services_->syncStore;
    if (!store)
        return;
    // On the store's strand, where the waits run: a wait that has ended meanwhile is not affected.
    for (const auto& cancellation : syncWaits_)
        asio::post(store->strand(), [cancellation] { cancellation->cancel(); });
}

// Turn control

asio::awaitable<void> GuestWorkerExecution::stopTurn()
{
    auto stopping = onOwnStrand<void>([](GuestWorkerExecution& self) { return self.stopTurnOnStrand(); });
    co_await std::move(stopping);
}

// Pauses the turn, wakes the waiting work, asks the component to stop and then waits for the
// outstanding calls to return. A stop that throws leaves the turn paused, so new calls stay
// refused until a resume succeeds.
asio::awaitable<void> GuestWorkerExecution::stopTurnOnStrand()
{
    // Both stay whatever happens next: calls on their way through admission are refused.
    turn_.paused = true;
    ++turn_.generation;
    cancelSyncWaits();
    authorizeOnStrand(false);
    // There is no component to ask. A call that is just starting one finds the new generation
    // afterwards and gives up.
    if (!started_)
        co_return;
    auto stopping = requestOnStrand("stop_turn", emptyParameters(), services_->timing.stopTurn);
    const JSONValue reply = co_await std::move(stopping);
    const std::optional<JSONValue> stopped = reply["stopped"];
    // A missing field or anything but true counts as not confirmed. The component is then closed,
    // because commands may still run in it.
    if (!stopped || stopped->boolValue() != true) {
        co_await closeOnStrand();
        throw RPCErrorInfo(Code::Unavailable, "Could not confirm that the previous commands stopped.");
    }
    // Calls lower the count as they unwind on this strand, which is free between the looks. The
    // stop succeeds only if the count reaches zero within settleLimit.
    auto settling = Platform::pollUntil(*services_->clock, strand_, [this] { return turn_.activeCalls == 0; },
        services_->timing.settleLook, services_->timing.settleLimit);
    if (!co_await std::move(settling))
        throw RPCErrorInfo(Code::Unavailable, "Previous tool calls have not settled. No replacement was started.");
}

asio::awaitable<void> GuestWorkerExecution::resumeTurn()
{
    auto resuming = onOwnStrand<void>([](GuestWorkerExecution& self) { return self.resumeTurnOnStrand(); });
    co_await std::move(resuming);
}

// Clears the pause last, after the component has answered "resume_turn". A stop during either wait
// raises the generation, say from 5 to 6; the resume then throws, and the pause set by that stop
// stays.
asio::awaitable<void> GuestWorkerExecution::resumeTurnOnStrand()
{
    const std::int64_t generation = turn_.generation;
    auto starting = startOnStrand();
    co_await std::move(starting);
    // Calls of the stopped turn that are still out also block the resume, or they would mix with
    // those of the new turn.
    if (turn_.generation != generation || turn_.activeCalls != 0)
        throw stopInProgress();
    auto resuming = requestOnStrand("resume_turn", emptyParameters(), services_->timing.resumeTurn);
    co_await std::move(resuming);
    if (turn_.generation != generation)
        throw stopInProgress();
    turn_.paused = false;
}

asio::awaitable<void> GuestWorkerExecution::finishIOSJobs()
{
    auto finishing = onOwnStrand<void>([](GuestWorkerExecution& self) { return self.finishIOSJobsOnStrand(); });
    co_await std::move(finishing);
}

// Asks the component to end the pending iOS jobs and throws when it had to stop some, so an
// unfinished turn is not taken for a complete one.
asio::awaitable<void> GuestWorkerExecution::finishIOSJobsOnStrand()
{
    if (!started_)
        co_return;
    authorizeOnStrand(true);
    auto finishing = requestOnStrand("ios_finish_turn", emptyParameters(), services_->timing.iosFinish);
    const JSONValue reply = co_await std::move(finishing);
    // Here "stopped" is a list of jobs, unlike the true that "stop_turn" answers with. A missing
    // field, another type or an empty list means that no job was cut off.
    const std::optional<JSONValue> stopped = reply["stopped"];
    const std::optional<JSONValue::Array> jobs = stopped ? stopped->arrayValue() : std::nullopt;
    if (jobs && !jobs->empty())
        throw RPCErrorInfo(Code::Unavailable,
            "The agent finished before its iOS operation completed. Pending iOS jobs were stopped; this turn is "
            "incomplete. Inspect the previous job result and retry only when explicitly requested.");
}

// Code snapshots

asio::awaitable<std::string> GuestWorkerExecution::snapshotCode()
{
    // The "tree" text of the reply identifies the snapshot and is the form that restoreCode takes.
    // A reply without it is an error, so the caller never gets an empty optional to check.
    auto snapshot = onOwnStrand<std::string>([](GuestWorkerExecution& self) -> asio::awaitable<std::string> {
        auto taking = self.codeRequest("code_snapshot", emptyParameters());
        const JSONValue reply = co_await std::move(taking);
        const std::optional<JSONValue> tree = reply["tree"];
        std::optional<std::string> identifier = tree ? tree->stringValue() : std::nullopt;
        if (!identifier)
            throw RPCErrorInfo(Code::InternalError, "Code snapshot missing.");
        co_return std::move(*identifier);
    });
    co_return co_await std::move(snapshot);
}

asio::awaitable<std::optional<std::string>> GuestWorkerExecution::restoreCode(std::string tree)
{
    auto restoring = onOwnStrand<std::optional<std::string>>(
        [tree = std::move(tree)](GuestWorkerExecution& self) -> asio::awaitable<std::optional<std::string>> {
            // Only between a stop and the next resume, with nothing running.
            if (!self.turn_.paused || self.turn_.activeCalls != 0)
                throw RPCErrorInfo(Code::Unavailable, "Stop the previous task before restoring code.");
            auto restoring = self.codeRequest("code_restore", JSONValue::object({{"tree", tree}}));
            const JSONValue reply = co_await std::move(restoring);
            const std::optional<JSONValue> backup = reply["backup"];
            co_return backup ? backup->stringValue() : std::nullopt;
        });
    co_return co_await std::move(restoring);
}

// Checks access, starts the component, makes sure that no tool call is out, and sends the request
// within the sync gate. The count is read after the start, because calls can be admitted during
// that wait.
asio::awaitable<JSONValue> GuestWorkerExecution::codeRequest(std::string method, JSONValue params)
{
    authorizeOnStrand(true);
    auto starting = startOnStrand();
    co_await std::move(starting);
    if (turn_.activeCalls != 0)
        throw RPCErrorInfo(Code::Unavailable, "Project tools are still running.");
    auto sending = requestWithinSyncMark(
        WorkspaceWork::CodeOperation, std::move(method), std::move(params), services_->timing.codeRequest);
    JSONValue reply = co_await std::move(sending);
    // Access may have been revoked, or the lease lost, while the component worked.
    authorizeOnStrand(true);
    co_return reply;
}

} // namespace Ambrel::Execution
