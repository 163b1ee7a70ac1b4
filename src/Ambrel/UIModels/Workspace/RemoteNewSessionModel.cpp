/*
 * Works out, from the model state passed into each call, whether a new session can start through
 * the Proxy and what its start needs, and builds the texts and menus around the composer. The
 * preparation is a handshake: beginPreparation hands out a key and a folder, the caller does the
 * work, and finishPreparation takes the result only if the key still matches. send then opens only
 * for a prepared selection, and finishSend must follow each Start it returns, since `sending`
 * blocks the next one until then. The view models at the end are built from the same state and
 * change nothing.
 */
#include "Ambrel/UIModels/Workspace/RemoteNewSessionModel.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/UIModels/Kit/FormatByteCount.hpp"
#include "Ambrel/UIModels/MainWindow/NewSessionScreenModel.hpp"
#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

std::vector<AmbrelProtocol::AgentInfo> offeredAgents(const ModelState& state)
{
    return state.remoteHost ? state.remoteHost->sessionAgents() : std::vector<AmbrelProtocol::AgentInfo>{};
}

// The result points into `offered`, so the caller must keep that vector in a variable for as long
// as it uses the pointer. Null means that no entry has this identifier.
const AmbrelProtocol::AgentInfo* offeredAgent(const std::vector<AmbrelProtocol::AgentInfo>& offered, const std::string& id)
{
    const auto found = std::find_if(
        offered.begin(), offered.end(), [&](const AmbrelProtocol::AgentInfo& agent) { return agent.id == id; });
    return found == offered.end() ? nullptr : &*found;
}

// The folder of a project of this computer's own configuration.
std::optional<std::filesystem::path> localProjectFolder(const ModelState& state, const std::optional<std::string>& project)
{
    if (!project)
        return std::nullopt;
    for (const auto& local : state.host.localProjects())
        if (local.id == *project)
            return std::filesystem::path(local.path);
    return std::nullopt;
}

} // namespace

bool RemoteNewSessionModel::proxyReady(const ModelState& state)
{
    return state.remoteHost && state.remoteHost->hasRemoteExecutionEnvironment()
        && !state.remoteHost->sessionAgents().empty();
}

std::string RemoteNewSessionModel::title(const Host::HostConfig& config) const
{
    return newSessionTitle(config, groupId);
}

// A local project's own path wins over a sync binding for the same identifier. Both are looked up
// on each call, so a changed path or binding also changes preparationKey.
std::optional<std::filesystem::path> RemoteNewSessionModel::localFolder(const ModelState& state) const
{
    if (auto folder = localProjectFolder(state, project))
        return folder;
    if (const auto binding = syncBindingFor(state, project.value_or("")))
        return std::filesystem::path(binding->localPath);
    return std::nullopt;
}

// Folder "/src/app", device "mac1", revision "r7", a ready Proxy and no retry give
// "/src/app|mac1|r7|ready|0". Absent parts stay empty but keep their separator: with nothing known
// the key is "|||offline|0".
std::string RemoteNewSessionModel::preparationKey(const ModelState& state) const
{
    const auto folder = localFolder(state);
    std::string key = folder ? folder->string() : "";
    key += "|" + (state.upstreamProxyPairing ? state.upstreamProxyPairing->macDeviceId : "");
    key += "|" + (state.remoteHost ? state.remoteHost->executionWorkspaceRevision.value_or("") : "");
    key += proxyReady(state) ? "|ready" : "|offline";
    key += "|" + std::to_string(preparationRetry);
    return key;
}

bool RemoteNewSessionModel::selectionPrepared(const ModelState& state) const
{
    // An empty `preparedSelection` equals no key, so a project with a folder stays locked until a
    // run has succeeded.
    return !localFolder(state) || preparedSelection == preparationKey(state);
}

// Leaves out the draft and the running work; send checks these itself before it starts anything.
bool RemoteNewSessionModel::canSend(const ModelState& state) const
{
    return proxyReady(state) && project && selectionPrepared(state);
}

bool RemoteNewSessionModel::busy(const ModelState& state) const
{
    return sending || preparingFolder || state.remoteSyncBusy;
}

void RemoteNewSessionModel::appear(const ModelState& state, const std::optional<std::string>& preferredProjectID)
{
    if (preferredProjectID) {
        project = preferredProjectID;
        return;
    }
    const auto* group = findSessionGroup(state.host, groupId);
    project = group && group->projectId ? *group->projectId : std::string(workspaceProjectID);
}

std::optional<std::string> RemoteNewSessionModel::applyLandingRequest(const LandingRequest& request, bool draftIsEmpty)
{
    // The project is taken even when the prompt is held back because of a draft.
    if (request.projectID)
        project = request.projectID;
    if (request.prompt && draftIsEmpty)
        return request.prompt;
    return std::nullopt;
}

// Reading and storing the remembered agent both use this scope, so a choice made for one Proxy
// does not replace that of another.
std::string RemoteNewSessionModel::agentMemoryScope(const ModelState& state)
{
    return Store::proxyAgentScope(
        state.upstreamProxyPairing ? std::optional<std::string>(state.upstreamProxyPairing->macDeviceId) : std::nullopt);
}

// With "b" and "c" offered and `agent` "a", a remembered "c" gives "c", while a remembered "x"
// falls back to "b"; both return true. With nothing offered `agent` becomes "", which counts as a
// change only if it was not empty before.
bool RemoteNewSessionModel::restoreAgent(const ModelState& state, const std::optional<std::string>& remembered)
{
    const auto offered = offeredAgents(state);
    if (offeredAgent(offered, agent))
        return false;
    std::string next;
    if (remembered && offeredAgent(offered, *remembered))
        next = *remembered;
    else if (!offered.empty())
        next = offered.front().id;
    const bool changed = next != agent;
    agent = std::move(next);
    return changed;
}

std::optional<std::string> RemoteNewSessionModel::rememberedAgent(const Platform::UserDefaults& defaults,
    const ModelState& state)
{
    return Store::lastSelectedAgent(defaults, agentMemoryScope(state));
}

void RemoteNewSessionModel::rememberAgent(Platform::UserDefaults& defaults, const ModelState& state) const
{
    Store::rememberLastSelectedAgent(defaults, agent, agentMemoryScope(state));
}

std::optional<RemoteNewSessionModel::Preparation> RemoteNewSessionModel::beginPreparation(const ModelState& state)
{
    // Key and folder come from the same state, so the key describes exactly the folder that is
    // handed out.
    const std::string key = preparationKey(state);
    preparedSelection.reset();
    preparationError.reset();
    const auto folder = localFolder(state);
    if (!folder || !proxyReady(state)) {
        // An earlier run that was overtaken leaves the mark to the current one: this one.
        preparingFolder = false;
        return std::nullopt;
    }
    preparingFolder = true;
    return Preparation{key, *folder};
}

void RemoteNewSessionModel::finishPreparation(const std::string& key, const ModelState& state,
    const PreparationOutcome& outcome)
{
    // A retry during a run turns the key's ending from "|0" into "|1", so the late result for "|0"
    // is dropped here. It must not clear `preparingFolder` either, because that mark may already
    // belong to the newer run.
    if (preparationKey(state) != key)
        return;
    // A cancelled run that is still current only ends the mark: the selection stays unprepared and
    // no error is set.
    if (!outcome.cancelled) {
        if (outcome.error)
            preparationError = outcome.error;
        else
            preparedSelection = key;
    }
    preparingFolder = false;
}

std::optional<RemoteNewSessionModel::Start> RemoteNewSessionModel::send(const ModelState& state, bool draftIsEmpty)
{
    // All refusals come before the first change, so a refused send leaves the error line and the
    // failed draft as they were.
    if (!proxyReady(state) || !selectionPrepared(state))
        return std::nullopt;
    if (preparingFolder || sending || state.remoteSyncBusy)
        return std::nullopt;
    if (!project || draftIsEmpty)
        return std::nullopt;
    Start start;
    // Only a local project is started by folder. One that has just a sync binding goes by
    // `projectId`, although its bound folder had to be prepared, so a Start carries either a
    // folder or a project.
    start.folder = localProjectFolder(state, project);
    if (!start.folder)
        start.projectId = project;
    start.agentId = agent;
    sending = true;
    error.reset();
    hasPendingMessage = true;
    hasFailedDraft = false;
    return start;
}

void RemoteNewSessionModel::finishSend(std::optional<std::string> failure)
{
    if (failure) {
        error = std::move(failure);
        hasFailedDraft = true;
    }
    sending = false;
}

bool RemoteNewSessionModel::returnMessageToInput(bool draftIsEmpty)
{
    // Clearing the flag below makes a second call return false, so the message goes back once.
    if (!hasFailedDraft || !draftIsEmpty)
        return false;
    hasFailedDraft = false;
    hasPendingMessage = false;
    return true;
}

std::optional<App::ReturnedRemoteMessage> RemoteNewSessionModel::takeReturnedMessage(
    const ModelState& state, bool draftIsEmpty)
{
    if (sending || hasFailedDraft || !draftIsEmpty)
        return std::nullopt;
    for (const App::ReturnedRemoteMessage& message : state.returnedNewSessionMessages) {
        // The state may still list a message that was already taken; the failed insert skips it.
        // With "m1" and "m2" listed, successive calls with an empty draft give "m1", "m2", then
        // none.
        if (!takenReturnedMessages.insert(message.id).second)
            continue;
        error = message.reason;
        return message;
    }
    return std::nullopt;
}

std::optional<std::string> PreparationStatusViewModel::countLineOf(const AmbrelProtocol::ProjectSyncProgress& progress)
{
    // A total of exactly 100 gives no line, whatever the completed count; a missing total passes
    // this check and leads to the "files scanned" form.
    if (!progress.completed || progress.total == std::optional<std::int64_t>(100))
        return std::nullopt;
    std::string line = std::to_string(*progress.completed);
    if (progress.total)
        line += " / " + std::to_string(*progress.total) + " files";
    else
        line += " files scanned";
    if (progress.bytes)
        line += " \u00B7 " + formatByteCount(*progress.bytes);
    return line;
}

PreparationStatusViewModel PreparationStatusViewModel::make(const ModelState& state, const RemoteNewSessionModel& screen)
{
    PreparationStatusViewModel model;
    if (!screen.localFolder(state))
        return model;
    const bool synchronizerBusy = state.sync && state.sync->busy;
    // Running work comes before an earlier error or success. Synchronizer activity during a send
    // is not shown as preparation, so the form then follows the preparation's own result.
    if (screen.preparingFolder || (synchronizerBusy && !screen.sending)) {
        model.form = Form::Progress;
        const std::string status = state.sync ? state.sync->status : "";
        model.text = status.empty() ? "Preparing project\u2026" : status;
        if (state.sync && state.sync->progress) {
            model.fraction = state.sync->progress->fraction();
            model.countLine = countLineOf(*state.sync->progress);
        }
        return model;
    }
    if (screen.preparationError) {
        model.form = Form::Failed;
        model.text = *screen.preparationError;
    } else if (screen.selectionPrepared(state)) {
        model.form = Form::Prepared;
        model.text = "Sync complete \u00B7 Ready to send";
    } else {
        model.form = Form::Waiting;
        model.text = "Waiting to synchronize project\u2026";
    }
    return model;
}

RemoteSetupPanelViewModel RemoteSetupPanelViewModel::make(const std::optional<AmbrelProtocol::HostInfo>& remoteHost)
{
    RemoteSetupPanelViewModel model;
    // An unknown host gets the sentence about enabling an agent, as does one that has an execution
    // environment.
    if (remoteHost && !remoteHost->hasRemoteExecutionEnvironment())
        model.sentence = "Enable a dedicated Proxy workspace or assign an execution VM to this Client on Proxy.";
    else
        model.sentence = "Enable Claude Code or GitHub Copilot on Proxy.";
    if (remoteHost)
        for (const auto& agent : remoteHost->agents)
            if (!agent.available)
                model.agentLines.push_back(
                    agent.name + ": " + agent.detail.value_or("Check installation and sign-in on Proxy."));
    return model;
}

// An `agent` that is no longer offered stays in `agentId`, but the label falls back to "Choose
// Agent" and no entry gets the check mark. During a send the entries remain listed while the menu
// is disabled.
RemoteAgentMenuViewModel RemoteAgentMenuViewModel::make(const ModelState& state, const std::string& agent, bool sending)
{
    RemoteAgentMenuViewModel model;
    const auto offered = offeredAgents(state);
    model.agentId = agent;
    const auto* chosen = offeredAgent(offered, agent);
    model.label = chosen ? chosen->name : "Choose Agent";
    if (offered.empty())
        model.emptyText = "No agents available on Proxy";
    for (const auto& entry : offered)
        model.entries.push_back({entry.id, entry.id == agent ? entry.name + " \u2713" : entry.name});
    model.enabled = !offered.empty() && !sending;
    return model;
}

} // namespace Ambrel::UI
