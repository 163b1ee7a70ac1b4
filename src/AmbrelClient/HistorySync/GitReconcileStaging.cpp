/*
 * Prepares the input of a reconcile: it resolves the fetched and local heads, lists the incoming
 * and base trees, unpacks the changed incoming files into a fresh stage folder and records the
 * working files. stage chains the two halves, readIncoming for what git alone can tell and fill
 * for what needs the disk; fill relies on the heads and trees that readIncoming put into the
 * state. Independent work runs side by side, with outcomes collected in a fixed order so that the
 * reported failure does not depend on timing.
 */
#include "AmbrelClient/HistorySync/GitReconcileStaging.hpp"

#include "AmbrelClient/ProjectSync/ProjectFileStates.hpp"
#include "AmbrelClient/ProjectSync/ProjectSyncPaths.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/Async.hpp"
#include "Platform/ProcessRun.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace AmbrelClient::GitReconcileStaging {

namespace {

using AmbrelProtocol::RPCErrorInfo;
using GitHistoryRecords::Result;
namespace fs = std::filesystem;
namespace UnicodeText = Foundation::UnicodeText;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t namedArchivePaths = 1000;

// Git ends its output with a newline, which would otherwise become part of an object id and spoil
// both comparisons and later command arguments.
std::string trimmedStagingText(const Result& result)
{
    const std::string text = UnicodeText::repairedUTF8(result.data);
    return std::string(UnicodeText::trimmed(text, UnicodeText::Spaces::White));
}

// GNU tar reads options from TAR_OPTIONS, so it gets nothing of ours but the program path.
std::map<std::string, std::string> tarEnvironment()
{
    const char* path = std::getenv("PATH");
    return {{"PATH", path ? path : "/usr/bin:/bin"}, {"LC_ALL", "C"}};
}

asio::awaitable<void> unpackIncomingTree(const GitReconcileContext& context, const GitReconcileState& state)
{
    Platform::ProcessRunRequest request{
        .executable = context.limits.tar,
        .arguments = {"-xf", state.archive().string(), "-C", state.incomingRoot().string()},
        .environment = tarEnvironment(),
        .discardOutputs = true,
        .timeout = context.limits.local,
        .terminationGrace = context.limits.killGrace,
    };
    const Platform::ProcessRunResult run = co_await Platform::runProcess(std::move(request));
    // A missing exit means that tar never started, so this test must come before the exit is
    // dereferenced below.
    if (!run.exit)
        throw std::runtime_error(run.launchError);
    if (run.timedOut || !run.exit->succeeded())
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Could not stage incoming source. Working files were kept.");
}

// The incoming paths whose entry differs from the base's: only these can be written or merged,
// since an incoming entry equal to the base's keeps the working file. Absent when that is every
// incoming path, or more than a command line should name.
std::optional<std::vector<std::string>> changedIncomingPaths(const GitReconcileState& state)
{
    // With a base of a=1, b=2 and an incoming tree of a=1, b=3, c=4, this lists b and c. Paths
    // found only in the base are deletions and have no content to unpack. On a first download the
    // base is empty, so every path counts as changed and the result is absent.
    std::vector<std::string> changed;
    for (const auto& [path, entry] : state.incomingTree) {
        const auto base = state.baseTree.find(path);
        if (base == state.baseTree.end() || base->second != entry)
            changed.push_back(path);
    }
    if (changed.size() == state.incomingTree.size() || changed.size() > namedArchivePaths)
        return std::nullopt;
    return changed;
}

// Unpacks the incoming files that the plan may read; none when no path changed.
asio::awaitable<void> unpackChangedIncomingFiles(const GitReconcileContext& context, const GitReconcileState& state)
{
    const std::optional<std::vector<std::string>> changed = changedIncomingPaths(state);
    // An empty list must return here: git archive without any path would pack the whole tree. An
    // absent list, by contrast, asks for exactly that.
    if (changed && changed->empty())
        co_return;
    std::vector<std::string> arguments{"archive", "--format=tar", "--output=" + state.archive().string(),
        state.incomingHead};
    if (changed) {
        arguments.push_back("--");
        // The literal prefix turns off pattern matching, so a file named "a[1].txt" selects itself
        // and not "a1.txt". The "--" before the paths keeps them from being read as options or
        // revisions.
        for (const std::string& path : *changed)
            arguments.push_back(":(literal)" + path);
    }
    const GitCommand archive = context.command(std::move(arguments));
    co_await context.runGit(archive);
    co_await unpackIncomingTree(context, state);
}

// The steps after the stage was made, which remove it when they fail. The incoming files are
// unpacked into the stage while the working files are captured, unless they were already; the
// unpacking's failure comes first.
asio::awaitable<void> fillStage(const GitReconcileContext& context, GitReconcileState& state,
    std::optional<Platform::Settled<WorkingFiles>> captured)
{
    // tar does not create the folder given to -C, so it has to exist first. It is also there when
    // no incoming file needs unpacking.
    fs::create_directories(state.incomingRoot());
    if (!captured) {
        auto unpacking = Platform::settled(unpackChangedIncomingFiles(context, state));
        auto capturing = Platform::settled(captureWorkingFiles(context));
        // Asio's && cancels the other operation when one of them throws. Both are wrapped as
        // settled outcomes instead, and the order of the take calls picks the error that is
        // reported.
        auto [unpacked, capture] = co_await (std::move(unpacking) && std::move(capturing));
        unpacked.take();
        captured = std::move(capture);
    } else {
        co_await unpackChangedIncomingFiles(context, state);
    }
    // Taken last in both branches, so a failed capture surfaces only once the unpacking has
    // succeeded.
    WorkingFiles working = captured->take();
    state.localManifest = std::move(working.manifest);
    state.stagedSources = std::move(working.stagedSources);
}

// The fetched head and HEAD in one run; HEAD is absent before the first download, and only
// then is the fetched head asked for alone.
asio::awaitable<void> readHeads(const GitReconcileContext& context, GitReconcileState& state)
{
    GitCommand bothCommand = context.command({"rev-parse", "FETCH_HEAD", "HEAD"});
    bothCommand.allowFailure = true;
    const Result both = co_await context.runGit(bothCommand);
    const std::string text = trimmedStagingText(both);
    // The pieces are views into text, so they are copied into the state while text is still alive.
    const std::vector<std::string_view> heads = UnicodeText::split(text, '\n', UnicodeText::EmptyPieces::Drop);
    // Both conditions are needed: rev-parse can print the ids it did resolve and still fail on
    // HEAD. In that case localHead stays absent, which the rest of the code reads as a first
    // download.
    if (both.status == 0 && heads.size() == 2) {
        state.incomingHead = heads[0];
        state.localHead = std::string(heads[1]);
        co_return;
    }
    const GitCommand incomingCommand = context.command({"rev-parse", "FETCH_HEAD"});
    const Result incoming = co_await context.runGit(incomingCommand);
    state.incomingHead = trimmedStagingText(incoming);
}

// Needs state.localHead to be set, as it is dereferenced unchecked; readTrees calls it only in
// that case. Failure is allowed on the command so that a missing common ancestor can be reported
// in its own words.
asio::awaitable<GitHistoryRecords::Tree> baseTreeOf(const GitReconcileContext& context, const GitReconcileState& state)
{
    GitCommand baseCommand = context.command({"merge-base", *state.localHead, state.incomingHead});
    baseCommand.allowFailure = true;
    const Result base = co_await context.runGit(baseCommand);
    if (base.status != 0)
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, "The private project histories no longer share a base. "
                                                        "Save both versions before re-linking this project.");
    co_return co_await context.listTree(trimmedStagingText(base));
}

// Both trees are read side by side; the incoming tree's failure comes first.
asio::awaitable<void> readTrees(const GitReconcileContext& context, GitReconcileState& state)
{
    // Without a local head there is no common ancestor: baseTree stays empty and each incoming
    // path counts as new.
    if (!state.localHead) {
        state.incomingTree = co_await context.listTree(state.incomingHead);
        co_return;
    }
    // Both operations read the state by reference while they run, so the trees are assigned only
    // after both have ended.
    auto incoming = Platform::settled(context.listTree(state.incomingHead));
    auto base = Platform::settled(baseTreeOf(context, state));
    auto [incomingTree, baseTree] = co_await (std::move(incoming) && std::move(base));
    state.incomingTree = incomingTree.take();
    state.baseTree = baseTree.take();
}

} // namespace

// Scans without a separate rule root, unlike the second scan and staging of the plan, which judge
// the files by the policy folder. The index is staged from the very manifest returned with it, so
// the two belong together.
asio::awaitable<WorkingFiles> captureWorkingFiles(const GitReconcileContext& context)
{
    WorkingFiles working;
    working.manifest = ProjectFileStates::manifest(context.root, std::nullopt, context.progress);
    const std::optional<fs::path> noRuleRoot;
    working.stagedSources = co_await context.stageSources(working.manifest, noRuleRoot);
    co_return working;
}

asio::awaitable<std::optional<GitReconcileState>> readIncoming(const GitReconcileContext& context)
{
    GitReconcileState state;
    co_await readHeads(context, state);
    // An absent local head never equals the incoming one, so a first download always goes on.
    // Returning before the trees are listed keeps a sync with nothing new cheap.
    if (state.localHead == state.incomingHead)
        co_return std::nullopt;
    co_await readTrees(context, state);
    co_return state;
}

asio::awaitable<std::optional<GitReconcileState>> stage(const GitReconcileContext& context,
    std::optional<Platform::Settled<WorkingFiles>> captured)
{
    std::optional<GitReconcileState> state = co_await readIncoming(context);
    if (!state)
        co_return std::nullopt;
    auto filling = fill(context, *state, std::move(captured));
    co_await std::move(filling);
    co_return state;
}

asio::awaitable<void> fill(const GitReconcileContext& context, GitReconcileState& state,
    std::optional<Platform::Settled<WorkingFiles>> captured)
{
    // A new UUID for each run keeps stages apart, so files left behind by an interrupted run
    // cannot mix with this one.
    const std::string stageName = "reconcile-stage/" + Foundation::newUpperCaseUUIDText();
    ProjectSyncPaths::createFolders(context.metadata, stageName);
    // Set before fillStage runs, because the archive and incoming paths are derived from it.
    state.stage = context.metadata / stageName;
    try {
        auto filling = fillStage(context, state, std::move(captured));
        co_await std::move(filling);
        // Called inside the try block, so an observer that throws also causes the stage to be
        // removed.
        context.observe(GitReconcileStep::Staged, state);
    } catch (...) {
        GitHistoryRecords::removeQuietly(state.stage);
        throw;
    }
}

} // namespace AmbrelClient::GitReconcileStaging
