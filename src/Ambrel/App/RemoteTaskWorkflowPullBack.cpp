// Pull-back after remote tasks: a project whose pending sessions have all stopped on the Proxy
// is synchronised both ways once, and the marks of its stopped sessions are cleared.
#include "Ambrel/App/RemoteTaskWorkflow.hpp"

#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Platform/ErrorDescription.hpp"
#include "Platform/Logger.hpp"
#include "Platform/SharedOutcome.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::App {

using AmbrelProtocol::SessionSummary;

namespace {

constexpr const char* pullStoppedStatus
    = "Directory sync stopped. Resolve the issue and retry; conflicting files are not overwritten.";

bool isPendingIn(const Sync::ProjectSynchronizer::Binding& binding, const std::string& sessionId)
{
    const auto& pending = binding.pendingSessions;
    return pending && std::find(pending->begin(), pending->end(), sessionId) != pending->end();
}

} // namespace

void RemoteTaskWorkflow::scheduleRemoteAutoSync()
{
    if (!model_.clientUsesProxy() || !model_.remoteHost() || isRemoteSyncBusy() || !model_.projectSynchronizer())
        return;
    // A message the user is waiting on goes before the pull-back, which its own sync includes.
    if (resumeHeldRemoteMessages())
        return;
    // The run holds the model; a model on its way out starts none.
    const auto owner = model_.owner();
    if (!owner)
        return;
    std::vector<SessionSummary> candidates;
    for (const SessionSummary& summary : model_.summaries().get())
        if (needsRemoteAutoPull(summary))
            candidates.push_back(summary);
    if (candidates.empty())
        return;
    auto run = std::make_shared<Platform::SharedOutcome<bool>>(main_);
    state_.remoteAutoSyncTask.set(run);
    auto pulling = [owner, this, run, candidates = std::move(candidates)]() mutable -> asio::awaitable<void> {
        auto pulls = runRemoteAutoPull(std::move(candidates));
        co_await std::move(pulls);
        if (state_.remoteAutoSyncTask.get() == run)
            state_.remoteAutoSyncTask.set(nullptr);
        run->succeed(true);
        // Sessions that stopped during the run are pulled back by the next one.
        scheduleRemoteAutoSync();
    };
    // Posted, so that the run starts only after the caller has returned.
    asio::post(main_, [main = main_, pulling = std::move(pulling)]() mutable {
        asio::co_spawn(main, std::move(pulling), Platform::logFailure(Platform::Logger("app"), "Remote pull-back"));
    });
}

bool RemoteTaskWorkflow::needsRemoteAutoPull(const SessionSummary& summary)
{
    if (state_.failedAutoPulls.get().contains(summary.id) || isActiveStatus(summary.status)
        || !model_.projectSynchronizer())
        return false;
    const auto binding = model_.projectSynchronizer()->binding(summary.projectId, syncModel());
    if (!binding || !isPendingIn(*binding, summary.id))
        return false;
    const auto& listed = model_.summaries().get();
    return std::none_of(listed.begin(), listed.end(), [&](const SessionSummary& other) {
        return other.projectId == summary.projectId && isActiveStatus(other.status);
    });
}

asio::awaitable<void> RemoteTaskWorkflow::runRemoteAutoPull(std::vector<SessionSummary> candidates)
{
    assert(main_.running_in_this_thread());
    for (const SessionSummary& candidate : candidates) {
        auto pulling = pullBackProject(candidate);
        co_await std::move(pulling);
    }
}

asio::awaitable<void> RemoteTaskWorkflow::pullBackProject(const SessionSummary& candidate)
{
    if (!model_.clientUsesProxy() || !model_.remoteHost() || !model_.projectSynchronizer())
        co_return;
    Sync::ProjectSynchronizer& synchronizer = *model_.projectSynchronizer();
    const auto binding = synchronizer.binding(candidate.projectId, syncModel());
    // An earlier candidate of the same project may have brought this one back already.
    if (!binding || !isPendingIn(*binding, candidate.id))
        co_return;
    const std::vector<std::string> pending = *binding->pendingSessions;
    setRemoteStatus(candidate.id, "Task finished \u00b7 Syncing directory to this Mac\u2026");
    std::exception_ptr failure;
    try {
        auto syncing = synchronizer.syncBothSides(binding->id, syncModel());
        co_await std::move(syncing);
        for (const std::string& sessionId : pending) {
            // Running again since the sync began: its later changes have still to come back.
            if (isRemoteSessionActive(sessionId))
                continue;
            synchronizer.setPendingSession(sessionId, false, candidate.projectId, syncModel());
            setRemoteStatus(sessionId, "Sync complete \u00b7 Code is available on this Mac.");
            tellRemoteDeletions(sessionId);
            clearRemoteError(sessionId);
            setAutoPullSuspended(sessionId, false);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    const std::string error = Platform::errorDescription(failure);
    for (const std::string& sessionId : pending) {
        setAutoPullSuspended(sessionId, true);
        setRemoteStatus(sessionId, pullStoppedStatus);
        setRemoteError(sessionId, error);
    }
}

void RemoteTaskWorkflow::updateRemoteSessionSync(const SessionSummary& summary)
{
    assert(main_.running_in_this_thread());
    if (!model_.projectSynchronizer())
        return;
    try {
        model_.projectSynchronizer()->loadIfNeeded();
    } catch (...) {
        setRemoteError(summary.id, Platform::errorDescription(std::current_exception()));
        return;
    }
    if (isActiveStatus(summary.status)) {
        try {
            model_.projectSynchronizer()->setPendingSession(summary.id, true, summary.projectId, syncModel());
        } catch (...) {
            setRemoteError(summary.id, Platform::errorDescription(std::current_exception()));
            return;
        }
        // Seen running again: a fresh chance of an automatic pull-back.
        setAutoPullSuspended(summary.id, false);
    }
    scheduleRemoteAutoSync();
}

} // namespace Ambrel::App
