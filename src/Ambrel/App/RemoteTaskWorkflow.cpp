// The preparation of a project, new tasks, further messages and edits, each sent once and read
// back, the file mentions made relative to the bound folder, and the settings a new Proxy
// session starts with.
#include "Ambrel/App/RemoteTaskWorkflow.hpp"

#include "Ambrel/App/ProxyAgentSettings.hpp"
#include "Ambrel/App/RemoteTaskTexts.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "AmbrelProtocol/Empty.hpp"
#include "AmbrelProtocol/ProjectSyncRules.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/ErrorDescription.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::App {

namespace fs = std::filesystem;
using AmbrelProtocol::PromptInput;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::RPCMethod;
using AmbrelProtocol::SessionSetting;
using AmbrelProtocol::SessionSummary;
using AmbrelProtocol::SessionSyncParams;
using AmbrelProtocol::SessionSyncResult;
using Code = RPCErrorInfo::Code;
using NoResult = std::optional<AmbrelProtocol::Empty>;

namespace {

// Set just before the prompt request goes out, so it stands while the answer is awaited. When the
// answer is lost, the callers set an error beside it.
constexpr const char* deliveredStatus
    = "Directory synchronized \u00b7 Task sent to Proxy. Changes will sync back when the task finishes.";
constexpr std::string_view deliveryUnconfirmed = RemoteTaskTexts::deliveryUnconfirmed;
constexpr std::string_view editUnconfirmed = RemoteTaskTexts::editUnconfirmed;
// How long a message held by another sync on the Proxy waits before it is tried again.
constexpr std::chrono::seconds proxyBusyRetryDelay{3};

// The exception is rethrown here just to read its type, code and text. The pointer must hold an
// exception, as rethrowing an empty one is undefined. An error that is not an RPCErrorInfo counts
// as no.
bool isProxySyncInProgress(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const RPCErrorInfo& error) {
        return RemoteTaskTexts::isProxySyncInProgress(error.code == Code::Unavailable, error.message);
    } catch (...) {
        return false;
    }
}

} // namespace

// Every preparation runs inside one: the flag is set for its life and, whichever way it ends,
// cleared before a pull-back it held back is planned and before any error reaches the caller.
class RemoteTaskWorkflow::Preparation {
public:
    // Frames must not overlap, because the flag is a plain bool: the end of an inner one would
    // clear it while the outer one still runs. The callers therefore check isRemoteSyncBusy first
    // and do not suspend between that check and this constructor.
    explicit Preparation(RemoteTaskWorkflow& workflow)
        : workflow_(workflow)
    {
        workflow_.state_.preparingRemoteTask.set(true);
    }
    ~Preparation()
    {
        workflow_.state_.preparingRemoteTask.set(false);
        // Not when the frame is only torn down with its context.
        if (workflow_.main_.running_in_this_thread())
            workflow_.scheduleRemoteAutoSync();
    }
    // A copy's destructor would clear the flag while the preparation still runs.
    Preparation(const Preparation&) = delete;
    Preparation& operator=(const Preparation&) = delete;

private:
    // The workflow must outlive the frame. In the coroutines the owner is held in a local declared
    // before the frame or by the awaiting caller, so it is released after this destructor has run.
    RemoteTaskWorkflow& workflow_;
};

RemoteTaskModel::~RemoteTaskModel() = default;

RemoteTaskWorkflow::RemoteTaskWorkflow(Platform::Strand main, RemoteTaskModel& model)
    : main_(std::move(main))
    , model_(model)
{
}

// Keeps the object that owns this workflow alive while a coroutine is suspended. The pointer is
// typed as void because it serves the lifetime alone. Without an owner it throws
// std::bad_weak_ptr, so a coroutine stops before it has changed anything.
std::shared_ptr<const void> RemoteTaskWorkflow::holdOwner() const
{
    auto owner = model_.owner();
    if (!owner)
        throw std::bad_weak_ptr();
    return owner;
}

// Busy means one of three things: a preparation on this Client, a sync the synchronizer itself
// reports, or a pull-back run whose shared outcome is still set. A missing synchronizer counts as
// idle.
bool RemoteTaskWorkflow::isRemoteSyncBusy() const
{
    return state_.preparingRemoteTask.get()
        || (model_.projectSynchronizer() && model_.projectSynchronizer()->busy().get())
        || state_.remoteAutoSyncTask.get() != nullptr;
}

// Refuses at once instead of queuing. The answer holds until the caller's next suspension, since
// other work on the main strand can begin there; that is why a Preparation is built right after
// this call.
void RemoteTaskWorkflow::refuseWhileRemoteSyncBusy(const char* sentence) const
{
    if (isRemoteSyncBusy())
        throw RPCErrorInfo(Code::Unavailable, sentence);
}

// Registers the folder and then syncs the binding it got. Nothing is put in the outbox, as there
// is no message yet, and an error of either step reaches the caller as it is.
asio::awaitable<void> RemoteTaskWorkflow::prepareRemoteProject(fs::path folder)
{
    assert(main_.running_in_this_thread() && model_.projectSynchronizer());
    const auto owner = holdOwner();
    refuseWhileRemoteSyncBusy("Wait for current synchronization to finish.");
    Preparation frame(*this);
    auto registering = model_.projectSynchronizer()->registerProject(std::move(folder), syncModel());
    const Sync::ProjectSynchronizer::Binding binding = co_await std::move(registering);
    auto syncing = model_.projectSynchronizer()->syncBothSides(binding.id, syncModel());
    co_await std::move(syncing);
}

// Sends the first message of a session that does not exist yet. The message is kept on disk under
// its own identifier, startKeptRemoteTask does the work and reports the session through a
// reference, and the end is settled here for success and failure alike. Unlike sendRemoteMessage,
// a failure is not held for a later try: it goes to the caller, who still has the message.
asio::awaitable<void> RemoteTaskWorkflow::startRemoteTask(std::optional<fs::path> localFolder,
    std::optional<std::string> projectId, std::string agentId, PromptInput input, std::optional<std::string> groupId,
    std::function<void(const std::string& sessionId)> onCreated)
{
    assert(main_.running_in_this_thread() && model_.projectSynchronizer());
    const auto owner = holdOwner();
    refuseWhileRemoteSyncBusy("Wait for the current directory synchronization to finish.");
    // Checked before the outbox is written, so a refused task leaves nothing on disk. When both a
    // folder and a project are given, the folder decides, because its registration yields the
    // project used.
    if (!localFolder && !projectId)
        throw RPCErrorInfo(Code::Invalid, "Choose a workspace before sending a task.");
    // The frame ends after the disk copy is settled below, so that nothing resumes it meanwhile.
    Preparation frame(*this);
    // On disk before anything else, also before the session exists: a write that fails stops
    // the send with its reason.
    RemoteOutboxEntry kept{std::string(), projectId.value_or(std::string()),
        "pending-" + Foundation::newUpperCaseUUIDText(), input, Foundation::Date::now(), false, agentId, groupId,
        localFolder ? std::optional<std::string>(localFolder->string()) : std::nullopt, std::nullopt};
    remoteOutbox().put(kept);
    // Filled in by startKeptRemoteTask as soon as the Proxy has made the session. A return value
    // would be lost with an exception; this way a failure still tells whether there is a session
    // to show the error in.
    std::string session;
    std::exception_ptr failure;
    try {
        auto starting = startKeptRemoteTask(kept, std::move(localFolder), std::move(onCreated), session);
        co_await std::move(starting);
    } catch (...) {
        // Kept for later instead of being handled here, so that the removal below runs after
        // success and failure alike.
        failure = std::current_exception();
    }
    // Confirmed, or the failure shown with the message to take back: the disk copy has served.
    remoteOutbox().remove(session.empty() ? kept.id : session, kept.id);
    // With a session, the error is stored for its conversation and also thrown. Without one, the
    // caller's exception is the sole report.
    if (failure) {
        if (!session.empty())
            setRemoteError(session, Platform::errorDescription(failure));
        std::rethrow_exception(failure);
    }
}

// Works in an order that lets the likely refusals come first: folder, sync, file references, and
// only then the session and its prompt. The entry must already be in the outbox under its own
// identifier and must name an agent, which is dereferenced unchecked.
asio::awaitable<void> RemoteTaskWorkflow::startKeptRemoteTask(RemoteOutboxEntry kept,
    std::optional<fs::path> localFolder, std::function<void(const std::string& sessionId)> onCreated,
    std::string& session)
{
    Sync::ProjectSynchronizer& synchronizer = *model_.projectSynchronizer();
    synchronizer.loadIfNeeded();
    std::string project = kept.projectId;
    // The chosen folder may not exist yet, so it is created before it is registered. The
    // registered project replaces the one in the entry, which is empty when only a folder was
    // given.
    if (localFolder) {
        fs::create_directories(*localFolder);
        auto registering = synchronizer.registerProject(*localFolder, syncModel());
        project = (co_await std::move(registering)).projectID;
    }
    // A project with no folder bound on this computer has nothing to sync and goes straight on. A
    // sync that fails leaves here, before a session is made, so the Proxy is not left with an
    // empty conversation.
    if (const auto binding = synchronizer.binding(project, syncModel())) {
        auto syncing = synchronizer.syncBothSides(binding->id, syncModel());
        co_await std::move(syncing);
    }
    // Done before the session is created, so that a file outside the folder is refused while there
    // is still nothing on the Proxy. The entry keeps the input as written, which is what the
    // pending preview shows.
    PromptInput prepared = prepareRemoteInput(kept.input, project);
    auto creating = createRemoteSession(project, *kept.agentId, kept.groupId, kept.id);
    const SessionSummary created = co_await std::move(creating);
    // Set before the steps that can still fail, so that the caller can show their errors in this
    // session.
    session = created.id;
    setRemoteStatus(created.id,
        localFolder ? "Directory ready \u00b7 Sync complete. Starting task on Proxy\u2026"
                    : "Workspace ready. Starting task on Proxy\u2026");
    // Must come before the delivery: deliverRemotePrompt marks the message as sent by its session
    // identifier, and markSent does nothing when no entry stands under that key.
    remoteOutbox().bindSession(kept.id, created.id);
    auto pending = state_.pendingRemoteMessages.get();
    pending[created.id] = PendingRemoteMessage{kept.id, kept.input, kept.createdAt};
    state_.pendingRemoteMessages.set(std::move(pending));
    // Called once the session is listed and its message is shown as pending, but before the prompt
    // goes out, so a window can open the conversation while the delivery still runs. An empty
    // function is allowed.
    if (onCreated)
        onCreated(created.id);
    auto delivering = deliverRemotePrompt(created.id, project, std::move(prepared));
    co_await std::move(delivering);
}

// Makes the session, applies the starting settings to it, lists it and puts it in its group. It
// sends no message. Both the first try and the resumed one come through here with the same kept
// identifier.
asio::awaitable<SessionSummary> RemoteTaskWorkflow::createRemoteSession(
    std::string project, std::string agentId, std::optional<std::string> groupId, std::string messageId)
{
    // Worked out before the first suspension, from the host information and the session list as
    // they are when the task starts.
    const std::vector<SessionSetting> settings = proxyAgentSettings(agentId);
    // The message goes on its own, once the session exists and has its settings.
    AmbrelProtocol::SessionCreateParams params;
    params.projectId = std::move(project);
    params.agentId = agentId;
    // The kept message's identifier: a try after a stop that came before the outbox learned
    // of the session gets the one the Proxy made then, not a second, empty one.
    params.creationId = std::move(messageId);
    auto creating = model_.routing().proxyRequest<SessionSummary>(RPCMethod::SessionCreate, std::move(params));
    const SessionSummary created = co_await std::move(creating);
    Store::rememberLastSelectedAgent(model_.userDefaults(), agentId, proxyScope());
    // Set one after another, each awaited. An error leaves before the session is listed or
    // returned, so the callers then know of no session, although the Proxy has made one.
    for (const SessionSetting& setting : settings) {
        auto configuring = model_.routing().proxyRequest<NoResult>(
            RPCMethod::SessionSetConfig, AmbrelProtocol::SessionConfigParams{created.id, setting.id, setting.value});
        co_await std::move(configuring);
    }
    // Read after the awaits, because the Proxy's own list may have brought the session in
    // meanwhile; adding it again would show it twice. When it is absent it goes to the front.
    const auto& listed = model_.summaries().get();
    if (std::none_of(
            listed.begin(), listed.end(), [&](const SessionSummary& entry) { return entry.id == created.id; })) {
        // Copied because `listed` refers to the stored value, which is replaced as a whole so that
        // observers are told.
        auto list = listed;
        list.insert(list.begin(), created);
        model_.summaries().set(std::move(list));
    }
    model_.setGroup(groupId, created.id);
    co_return created;
}

// Takes up a new session's message after a stop, but only as far as making the session and binding
// the message to it. The sync and the prompt are left to sendKeptRemoteMessage in a later resume.
// A lost Proxy leaves the entry on disk for another try; another failure gives the message back to
// the composer.
asio::awaitable<void> RemoteTaskWorkflow::resumeNewRemoteTask(RemoteOutboxEntry entry)
{
    const auto owner = holdOwner();
    // The count at the start of the try, not at its failure. If it is 4 here and the Proxy returns
    // during the try, making it 5, the 4 recorded below no longer matches and the message is tried
    // again. If it is still 4, the message waits.
    const std::uint64_t returns = proxyReturns_;
    std::exception_ptr failure;
    {
        // Its end lets the ordinary resume send the message to the session made here.
        Preparation frame(*this);
        try {
            Sync::ProjectSynchronizer& synchronizer = *model_.projectSynchronizer();
            synchronizer.loadIfNeeded();
            std::string project = entry.projectId;
            // The folder is stored when the user chose one, and is registered again here because
            // the stop may have come before its project was known.
            if (entry.folder) {
                auto registering = synchronizer.registerProject(fs::path(*entry.folder), syncModel());
                project = (co_await std::move(registering)).projectID;
            }
            auto creating
                = createRemoteSession(project, entry.agentId.value_or(std::string()), entry.groupId, entry.id);
            const SessionSummary created = co_await std::move(creating);
            // From here the entry stands under the session's identifier, where the ordinary resume
            // looks for it, and the pending message set next carries the same message identifier,
            // which that resume compares.
            remoteOutbox().bindSession(entry.id, created.id);
            auto pending = state_.pendingRemoteMessages.get();
            pending[created.id] = PendingRemoteMessage{entry.id, entry.input, entry.createdAt};
            state_.pendingRemoteMessages.set(std::move(pending));
            setRemoteStatus(created.id, "Workspace ready. Starting task on Proxy\u2026");
        } catch (...) {
            failure = std::current_exception();
        }
        // Recorded inside the block, before the frame's end plans the next run. Otherwise that run
        // would find no mark and try again at once against a Proxy that is gone. The key is the
        // message's own identifier, as it has no session yet.
        if (failure && lostTheProxy(failure))
            heldAtReturn_[entry.id] = returns;
    }
    // In neither case is there something to give back: after success the bound message goes on
    // through the ordinary resume, and with the Proxy lost the entry simply stays on disk.
    if (!failure || lostTheProxy(failure))
        co_return;
    // With no session there is no conversation to show it in: the new-session composer takes it.
    returnNewSessionMessage(entry, Platform::errorDescription(failure));
}

// Records the reason in the outbox and then adds the message to the list the composer takes from.
// The entry is not removed: it stays on disk, passed over by the resume because it has a reason,
// until takeReturnedMessage drops it.
void RemoteTaskWorkflow::returnNewSessionMessage(const RemoteOutboxEntry& entry, std::string reason)
{
    Platform::Logger("app").error("A message kept for a new session goes back to the composer: " + reason);
    try {
        remoteOutbox().markReturned(entry.id, reason);
    } catch (const std::exception& error) {
        // Shown all the same; only a later start would not show it again.
        Platform::Logger("app").error("Failed to write remote-outbox.json: " + std::string(error.what()));
    }
    auto returned = state_.returnedNewSessionMessages.get();
    returned.push_back(ReturnedRemoteMessage{entry.id, entry.input, std::move(reason)});
    state_.returnedNewSessionMessages.set(std::move(returned));
}

// Ends the wait of a returned message, on disk and in the shown list. The identifier serves as key
// and as check, since a message without a session is kept under its own identifier.
void RemoteTaskWorkflow::takeReturnedMessage(const std::string& messageId)
{
    remoteOutbox().remove(messageId, messageId);
    auto returned = state_.returnedNewSessionMessages.get();
    std::erase_if(returned, [&](const ReturnedRemoteMessage& message) { return message.id == messageId; });
    state_.returnedNewSessionMessages.set(std::move(returned));
}

// Refuses while something else syncs or the session is active, then replaces the session's kept
// message with this one and tries to send it. The earlier message's identifier is copied before it
// is forgotten, because removing it replaces the map the iterator points into.
asio::awaitable<RemoteTaskWorkflow::RemoteSend> RemoteTaskWorkflow::sendRemoteMessage(
    SessionSummary summary, PromptInput input)
{
    assert(main_.running_in_this_thread() && model_.projectSynchronizer());
    const auto owner = holdOwner();
    refuseWhileRemoteSyncBusy("Wait for directory synchronization to finish.");
    if (isActiveStatus(summary.status))
        throw RPCErrorInfo(Code::Unavailable, "Wait for the current task to finish before sending another message.");
    // A message still held for the session gives way to this one.
    if (const auto earlier = remoteOutbox().entries().find(summary.id); earlier != remoteOutbox().entries().end())
        forgetRemoteMessage(summary.id, std::string(earlier->second.id));
    // On disk before anything else: a write that fails stops the send with its reason.
    RemoteOutboxEntry entry{summary.id, summary.projectId, "pending-" + Foundation::newUpperCaseUUIDText(),
        std::move(input), Foundation::Date::now(), false, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Stored under the session, which is why a session has at most one kept message.
    remoteOutbox().put(entry);
    // The mark belonged to the earlier message. Left in place, it would make the resume treat the
    // new one as already held.
    heldAtReturn_.erase(summary.id);
    forgetRemoteDeletions(summary.id);
    co_return co_await sendKeptRemoteMessage(std::move(summary), std::move(entry));
}

// Runs one try of a message that is already in the outbox and ends in one of three ways:
// Delivered, with the entry removed; Held, with the entry kept for a later try; or an exception,
// with the entry removed because the message is either out but unconfirmed or not worth repeating.
// The caller must hold the owner and have checked that nothing is busy.
asio::awaitable<RemoteTaskWorkflow::RemoteSend> RemoteTaskWorkflow::sendKeptRemoteMessage(
    SessionSummary summary, RemoteOutboxEntry entry)
{
    Preparation frame(*this);
    // A Proxy that comes back while this try runs is worth another one.
    const std::uint64_t returns = proxyReturns_;
    Sync::ProjectSynchronizer& synchronizer = *model_.projectSynchronizer();
    std::exception_ptr failure;
    try {
        synchronizer.loadIfNeeded();
    } catch (...) {
        failure = std::current_exception();
    }
    // A synchronizer that cannot load its state is not a reason to hold the message: the entry is
    // dropped and the error goes to the caller before the Proxy is asked for anything.
    if (failure) {
        remoteOutbox().remove(summary.id, entry.id);
        std::rethrow_exception(failure);
    }
    // The error of an earlier try goes now, so that one shown afterwards belongs to this try.
    clearRemoteError(summary.id);
    // With no way to the Proxy now, nothing is tried: the message waits for its return.
    if (!model_.remoteHost()) {
        holdRemoteMessage(
            summary.id, entry, returns, RemoteTaskTexts::held(std::string(RemoteTaskTexts::notConnected)));
        co_return RemoteSend::Held;
    }
    // A failure of the sync leaves the message here until a sync of its project succeeds.
    bool syncing = true;
    try {
        if (const auto binding = synchronizer.binding(summary.projectId, syncModel())) {
            setRemoteStatus(summary.id, "Merging and syncing local and Proxy changes\u2026");
            auto merging = synchronizer.syncBothSides(binding->id, syncModel());
            co_await std::move(merging);
            tellRemoteDeletions(summary.id);
        }
        // Separates the failures that a later sync can mend from the others. A file reference
        // refused on the next line is the message's own fault, so it ends the try with an error,
        // where a failed sync would hold the message.
        syncing = false;
        PromptInput prepared = prepareRemoteInput(entry.input, summary.projectId);
        auto delivering = deliverRemotePrompt(summary.id, summary.projectId, std::move(prepared));
        co_await std::move(delivering);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whether the prompt went out is read from the outbox, because deliverRemotePrompt marks it
    // there just before the request. The local `entry` is an older copy and still says unsent. The
    // identifier is compared so that another message's mark is not taken for this one's.
    const auto kept = remoteOutbox().entries().find(summary.id);
    const bool sent = kept != remoteOutbox().entries().end() && kept->second.id == entry.id && kept->second.sent;
    if (!failure) {
        remoteOutbox().remove(summary.id, entry.id);
        logKeptMessage(summary.id, "delivered");
        co_return RemoteSend::Delivered;
    }
    // Nothing went out: the message waits here, shown as pending, for the Proxy's return or,
    // when the sync failed, for a sync of the project that succeeds.
    const bool lost = !sent && lostTheProxy(failure);
    // Four cases follow. A sync refused by a connected Proxy is held until a sync succeeds. A
    // connection lost before the prompt is held until the Proxy returns. A sync cancelled while
    // the Proxy is still there is not held. A connection lost after the prompt is not held either,
    // because `sent` is true and a second sending could run the task twice.
    if (lost || (!sent && syncing && !Platform::isCancellation(failure))) {
        const std::string reason = Platform::errorDescription(failure);
        holdRemoteMessage(summary.id, entry, returns,
            lost ? RemoteTaskTexts::held(reason) : RemoteTaskTexts::heldUntilSynced(reason));
        // No return of the Proxy and no sync of the user's follows such a refusal: the
        // message is tried again once the other sync may have ended.
        if (!lost && isProxySyncInProgress(failure))
            retryHeldRemoteMessageLater(summary.id, entry.id);
        co_return RemoteSend::Held;
    }
    // The entry goes in both remaining cases, so no resume picks the message up: it is either
    // possibly on the Proxy already or was refused for a reason that waiting does not change.
    remoteOutbox().remove(summary.id, entry.id);
    logKeptMessage(summary.id, std::string(sent ? "went out, unconfirmed: " : "dropped: ")
                                   + Platform::errorDescription(failure));
    setRemoteError(summary.id, Platform::errorDescription(failure));
    std::rethrow_exception(failure);
}

// Makes a message wait without touching the outbox, where it already is. `returns` is the count
// from the start of the try, so a return during it still counts as new. The pending message must
// carry the entry's identifier, since the resume skips a message that is not shown under it.
void RemoteTaskWorkflow::holdRemoteMessage(
    const std::string& sessionId, const RemoteOutboxEntry& entry, std::uint64_t returns, std::string error)
{
    heldAtReturn_[sessionId] = returns;
    logKeptMessage(sessionId, "held: " + error);
    auto pending = state_.pendingRemoteMessages.get();
    pending[sessionId] = PendingRemoteMessage{entry.id, entry.input, entry.createdAt};
    state_.pendingRemoteMessages.set(std::move(pending));
    setRemoteError(sessionId, std::move(error));
}

// Made at the first call, when the model is asked for its data folder; the same object is used
// from then on, so its map is the one view of the file.
RemoteOutbox& RemoteTaskWorkflow::remoteOutbox()
{
    if (!remoteOutbox_)
        remoteOutbox_ = std::make_unique<RemoteOutbox>(model_.dataRoot() / "remote-outbox.json");
    return *remoteOutbox_;
}

// Brings the messages on disk back into view, once for each relay connection, as relayStackEnded
// clears the flag. Both lists are built as copies and set at the end. Nothing is sent here: sent
// and unsent messages alike are shown, with an error that tells them apart.
void RemoteTaskWorkflow::restoreRemoteOutbox()
{
    if (remoteOutboxRestored_)
        return;
    remoteOutboxRestored_ = true;
    auto pending = state_.pendingRemoteMessages.get();
    auto returned = state_.returnedNewSessionMessages.get();
    bool added = false;
    for (const auto& [session, entry] : remoteOutbox().entries()) {
        if (entry.returnedReason) {
            // The returned list is not emptied when the relay connection ends, so on a second
            // restore the message may still be in it.
            const bool shown = std::any_of(returned.begin(), returned.end(),
                [&](const ReturnedRemoteMessage& message) { return message.id == entry.id; });
            if (!shown)
                returned.push_back(ReturnedRemoteMessage{entry.id, entry.input, *entry.returnedReason});
            continue;
        }
        // A new session's message is shown once the Proxy has made its session.
        if (entry.sessionId.empty() || pending.contains(session))
            continue;
        // A message already pending for the session was left alone above, so one written since is
        // not covered by the older state on disk.
        pending[session] = PendingRemoteMessage{entry.id, entry.input, entry.createdAt};
        added = true;
        setRemoteError(session,
            std::string(entry.sent ? RemoteTaskTexts::stoppedUnconfirmed : RemoteTaskTexts::stoppedBeforeSending));
        logKeptMessage(session, std::string(entry.sent ? "found sent before the stop" : "found unsent")
                                    + ", shown back as pending");
    }
    // Assigning either list notifies even when the value is equal, so each is set only when it has
    // grown. Comparing sizes is enough for the returned list, because the loop adds to it and
    // removes nothing.
    if (added)
        state_.pendingRemoteMessages.set(std::move(pending));
    if (returned.size() != state_.returnedNewSessionMessages.get().size())
        state_.returnedNewSessionMessages.set(std::move(returned));
}

// Drops one message on disk and in view. Both places compare the message identifier, so a late
// call for an old message does not take away its successor.
void RemoteTaskWorkflow::forgetRemoteMessage(const std::string& sessionId, const std::string& messageId)
{
    remoteOutbox().remove(sessionId, messageId);
    auto pending = state_.pendingRemoteMessages.get();
    const auto found = pending.find(sessionId);
    // A newer message of the session stays.
    if (found == pending.end() || found->second.id != messageId)
        return;
    pending.erase(found);
    state_.pendingRemoteMessages.set(std::move(pending));
}

// Starts at most one waiting message and returns whether it did. One is enough, because a run
// makes the workflow busy and the end of its Preparation plans the next round. Entries that cannot
// go now are passed over with a logged reason, so one stuck message does not block those after it.
bool RemoteTaskWorkflow::resumeHeldRemoteMessages()
{
    if (!model_.clientUsesProxy() || !model_.projectSynchronizer())
        return false;
    if (!model_.remoteHost() || isRemoteSyncBusy()) {
        if (remoteOutboxRestored_ && !remoteOutbox().entries().empty())
            logKeptMessage("", !model_.remoteHost() ? "resume waits: the Proxy is not connected"
                                                    : "resume waits: a sync or task preparation is running");
        return false;
    }
    // A missing owner ends the call quietly here, where holdOwner would throw, since no one is
    // waiting for an answer.
    const auto owner = model_.owner();
    if (!owner)
        return false;
    restoreRemoteOutbox();
    if (!remoteOutbox().entries().empty())
        logKeptMessage("", "resume runs");
    // Taken after the restore, which may have replaced the pending messages. An entry read from
    // disk has to be in them before the check below lets it go.
    const auto& pending = state_.pendingRemoteMessages.get();
    for (const auto& [session, entry] : remoteOutbox().entries()) {
        const auto shown = pending.find(session);
        const auto held = heldAtReturn_.find(session);
        if (entry.sent) {
            logKeptMessage(session, "not sent again: it went out before, the Proxy may have it");
            continue;
        }
        if (entry.returnedReason || resuming_.contains(session))
            continue;
        // Equal numbers mean that the Proxy has not come back since the failed try: held at 4 with
        // the count at 4 waits, and a count of 5 lets it go. A mark that was erased lets it go
        // too.
        if (held != heldAtReturn_.end() && held->second == proxyReturns_) {
            logKeptMessage(session, "held until the Proxy connects again or a sync of its project succeeds");
            continue;
        }
        // Comes before the checks on the pending message and the listed session, because a message
        // whose session is not made yet has neither.
        if (entry.sessionId.empty()) {
            logKeptMessage(session, "resumed: making its new session on the Proxy");
            resumeNewRemoteTaskLater(entry);
            return true;
        }
        // Sent ones are never sent again; one taken back into the composer is the user's.
        if (shown == pending.end() || shown->second.id != entry.id) {
            logKeptMessage(session, "not resumed: taken back into the composer or replaced");
            continue;
        }
        // The send needs the session's summary for its project, and a running or waiting session
        // would not take another message, so both cases are left for a later call.
        const auto& listed = model_.summaries().get();
        const auto summary = std::find_if(
            listed.begin(), listed.end(), [&](const SessionSummary& candidate) { return candidate.id == session; });
        if (summary == listed.end() || isActiveStatus(summary->status)) {
            logKeptMessage(session, summary == listed.end() ? "waits: the Proxy has not listed its session yet"
                                                            : "waits: its session is running on the Proxy");
            continue;
        }
        logKeptMessage(session, "resumed: syncing its project, then sending");
        // Marked at once, so that a second call before the run starts leaves it alone.
        resuming_.insert(session);
        // The owner is captured to keep `this` valid until the run ends, and the entry is copied
        // because the outbox replaces its map at each change. The mark in resuming_ is taken off
        // first, so that a run put off below can be started again later.
        auto resuming = [owner, this, summary = *summary, entry]() mutable -> asio::awaitable<void> {
            resuming_.erase(summary.id);
            // Something else began meanwhile: its end plans this try again.
            if (isRemoteSyncBusy()) {
                logKeptMessage(summary.id, "resume put off: a sync or task preparation began meanwhile");
                co_return;
            }
            auto sending = sendKeptRemoteMessage(std::move(summary), std::move(entry));
            co_await std::move(sending);
        };
        // Posted, so the run does not begin inside this call. An error that sendKeptRemoteMessage
        // throws has no caller to reach here; it ends in the log.
        asio::post(main_, [main = main_, resuming = std::move(resuming)]() mutable {
            asio::co_spawn(main, std::move(resuming), Platform::logFailure(Platform::Logger("app"), "Held message"));
        });
        return true;
    }
    return false;
}

// The counterpart for a message whose session is not made yet. It posts the run in the same way,
// but looks the entry up again first, as the user or another run may have settled it before the
// run starts.
void RemoteTaskWorkflow::resumeNewRemoteTaskLater(const RemoteOutboxEntry& entry)
{
    // Marked at once, so that a second call before the run starts leaves it alone.
    resuming_.insert(entry.id);
    auto resuming = [owner = holdOwner(), this, entry]() -> asio::awaitable<void> {
        resuming_.erase(entry.id);
        const auto& kept = remoteOutbox().entries();
        // Looked up by the message's own identifier. Once bound to a session the entry stands
        // under another key, so it is not found here and no second session is asked for.
        const auto still = kept.find(entry.id);
        // Settled or given back meanwhile, or something else began: its end plans this try again.
        if (still == kept.end() || still->second.id != entry.id || still->second.returnedReason || isRemoteSyncBusy())
            co_return;
        auto starting = resumeNewRemoteTask(entry);
        co_await std::move(starting);
    };
    asio::post(main_, [main = main_, resuming = std::move(resuming)]() mutable {
        asio::co_spawn(main, std::move(resuming), Platform::logFailure(Platform::Logger("app"), "Held new session"));
    });
}

// The count goes up before the next run is planned, so that run finds the marks of held messages
// out of date and tries them again.
void RemoteTaskWorkflow::remoteHostReturned()
{
    ++proxyReturns_;
    scheduleRemoteAutoSync();
}

// Plans one more try after the delay for a message refused because the Proxy was syncing the
// project. When it is refused again for the same reason, the new try ends here once more, so the
// tries go on until the state changes.
void RemoteTaskWorkflow::retryHeldRemoteMessageLater(const std::string& sessionId, const std::string& messageId)
{
    logKeptMessage(sessionId, "held: another sync of its project runs on the Proxy; tried again in "
                                  + std::to_string(proxyBusyRetryDelay.count()) + " s");
    auto timer = std::make_shared<asio::steady_timer>(main_, proxyBusyRetryDelay);
    // The handler holds the timer, which would otherwise be destroyed, and its wait cancelled, as
    // soon as this method returns. The owner is held weakly, so that a waiting retry does not keep
    // the application model alive.
    timer->async_wait([weak = std::weak_ptr<const void>(model_.owner()), this, timer, sessionId, messageId](
                          const boost::system::error_code& error) {
        // `this` may be used only after the lock has succeeded, because the workflow goes with its
        // owner.
        const auto owner = weak.lock();
        if (error || !owner)
            return;
        const auto& kept = remoteOutbox().entries();
        const auto still = kept.find(sessionId);
        // Sent, taken back or replaced meanwhile.
        if (still == kept.end() || still->second.id != messageId || still->second.sent)
            return;
        // Without the mark the resume no longer sees the message as held at the present count,
        // although the Proxy has not returned in between.
        heldAtReturn_.erase(sessionId);
        scheduleRemoteAutoSync();
    });
}

// Writes a decision only when it differs from the last one for the same key, as the resume runs
// often and mostly decides the same. Two calls with "resume runs" in a row give one line. An empty
// key stands for the outbox as a whole.
void RemoteTaskWorkflow::logKeptMessage(const std::string& key, std::string decision)
{
    auto& logged = keptMessageDecisions_[key];
    if (logged == decision)
        return;
    Platform::Logger("app").info((key.empty() ? std::string("Kept messages: ") : "Kept message of " + key + ": ")
                                 + decision);
    logged = std::move(decision);
}

// Without a remote host the answer is yes, whatever the failure says. With one, the code and the
// text decide together: a Timeout beginning "The Mac didn't answer in time" is a lost connection,
// an Unavailable beginning "Project synchronization is in progress." is not, and an error of
// another type is not either.
bool RemoteTaskWorkflow::lostTheProxy(std::exception_ptr failure) const
{
    if (!model_.remoteHost())
        return true;
    try {
        std::rethrow_exception(failure);
    } catch (const RPCErrorInfo& error) {
        return RemoteTaskTexts::isLostConnection(error.code == Code::Unavailable || error.code == Code::Timeout,
            error.message);
    } catch (...) {
        return false;
    }
}

// Syncs the session's project again on request. It sends no message itself, but success settles
// the session, which releases a message held for it. On failure the suspension of automatic
// pull-backs and the hold both stay as they were.
asio::awaitable<void> RemoteTaskWorkflow::retryRemoteSync(std::string sessionId, std::string bindingId)
{
    assert(main_.running_in_this_thread() && model_.projectSynchronizer());
    const auto owner = holdOwner();
    std::exception_ptr failure;
    try {
        auto syncing = model_.projectSynchronizer()->syncBothSides(std::move(bindingId), syncModel());
        co_await std::move(syncing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setRemoteError(sessionId, Platform::errorDescription(failure));
        std::rethrow_exception(failure);
    }
    // Settled before the deletions are told, so the session's error is gone and its status is set
    // when the notice appears.
    settleRemoteSession(sessionId, "Two-way sync complete. Ready to send; no message was replayed.");
    tellRemoteDeletions(sessionId);
}

// Sends the prompt once and reads the session back. The entry must stand in the outbox under this
// session, or it would not be marked as sent. A failure after the mark is thrown as unconfirmed
// delivery, whatever its cause, because the Proxy may have the message.
asio::awaitable<void> RemoteTaskWorkflow::deliverRemotePrompt(
    std::string sessionId, std::string projectId, PromptInput input)
{
    assert(main_.running_in_this_thread());
    // Marked before anything is sent, so that the Proxy's changes come back even when the
    // answer is lost.
    if (model_.projectSynchronizer())
        model_.projectSynchronizer()->setPendingSession(sessionId, true, projectId, syncModel());
    // From here the Proxy may have the message: it is never sent again on its own.
    remoteOutbox().markSent(sessionId);
    // When the mark cannot be written, its error leaves before this line: no request has been
    // made, and the entry still counts as unsent.
    setRemoteStatus(sessionId, deliveredStatus);
    SessionSyncResult result;
    std::exception_ptr failure;
    try {
        auto prompting = model_.routing().proxyRequest<NoResult>(RPCMethod::SessionPrompt,
            AmbrelProtocol::SessionPromptParams{sessionId, std::move(input), Foundation::newUpperCaseUUIDText()});
        co_await std::move(prompting);
        // Part of the same try as the prompt, so a prompt that was accepted but could not be read
        // back is also reported as unconfirmed.
        auto reading = model_.routing().proxyRequest<SessionSyncResult>(
            RPCMethod::SessionSync, SessionSyncParams{sessionId, 0});
        result = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The new error opens with the text by which isUnconfirmedDelivery recognises it, followed by
    // the cause. Automatic pull-backs of the session are suspended until it is seen running or is
    // synced.
    if (failure) {
        setAutoPullSuspended(sessionId, true);
        throw RPCErrorInfo(Code::Unavailable, std::string(deliveryUnconfirmed) + Platform::errorDescription(failure));
    }
    // The list takes the session's state from the answer, so checks such as isRemoteSessionActive
    // see the new status without waiting for the next list.
    replaceListedSummary(result.session);
    updateRemoteSessionSync(result.session);
}

// Turns the paths of attached files into paths relative to the bound folder. Input without files
// passes unchanged and needs no binding. It is all or nothing: a single file outside the folder
// throws, and no mention is silently left out.
PromptInput RemoteTaskWorkflow::prepareRemoteInput(PromptInput input, const std::string& projectId)
{
    if (!input.files || input.files->empty())
        return input;
    const auto binding
        = model_.projectSynchronizer() ? model_.projectSynchronizer()->binding(projectId, syncModel()) : std::nullopt;
    if (!binding)
        throw RPCErrorInfo(Code::Invalid, "Choose a local project folder to send file references to Proxy.");
    const std::string root = Sync::ProjectSynchronizer::resolvedPath(binding->localPath).string();
    std::vector<PromptInput::FileMention> mapped;
    mapped.reserve(input.files->size());
    for (const PromptInput::FileMention& mention : *input.files)
        mapped.push_back(relativeFileMention(mention, root));
    input.files = std::move(mapped);
    return input;
}

// With root "/w/app", the path "/w/app" gives "." and "/w/app/src/a.c" gives "src/a.c".
// "/w/app2/x" begins with the root too, but its next character is "2" and not a slash, so it is
// refused.
PromptInput::FileMention RemoteTaskWorkflow::relativeFileMention(
    const PromptInput::FileMention& mention, const std::string& root)
{
    // Both sides resolved, so that a link inside the folder cannot lead out of it.
    const std::string path = Sync::ProjectSynchronizer::resolvedPath(mention.path).string();
    std::string relative;
    if (path == root) {
        relative = ".";
    } else if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
        relative = path.substr(root.size() + 1);
        AmbrelProtocol::ProjectSyncRules::validate(relative, false);
    } else {
        throw RPCErrorInfo(
            Code::Invalid, "Attached files must belong to the selected workspace. Choose their project folder first.");
    }
    return PromptInput::FileMention{std::move(relative), mention.name, mention.isDirectory};
}

// Rewinds the conversation to an item, with a replacement message if one is given, and reads the
// session back. The edit is not put in the outbox and is not tried again: a failure of the request
// is reported as unconfirmed, since the Proxy may have carried it out.
asio::awaitable<RemoteTaskWorkflow::RemoteRewind> RemoteTaskWorkflow::rewindRemoteSession(SessionSummary summary,
    std::string itemId, bool restoreCode, std::optional<PromptInput> replacement, std::string operationId)
{
    assert(main_.running_in_this_thread());
    const auto owner = holdOwner();
    refuseWhileRemoteSyncBusy("Wait for directory synchronization to finish before editing.");
    Preparation frame(*this);
    AmbrelProtocol::SessionRewindParams params;
    params.sessionId = summary.id;
    params.itemId = std::move(itemId);
    params.restoreCode = restoreCode;
    params.operationId = std::move(operationId);
    if (replacement)
        params.replacement = prepareRemoteInput(std::move(*replacement), summary.projectId);
    // Noted now, because the parameters are moved into the request. The replacement was prepared
    // just above, outside the try, so a refused file reference reaches the caller as it is and not
    // as an unconfirmed edit.
    const bool edited = params.replacement.has_value();
    setRemoteStatus(summary.id, "Stopping the previous task before changing the conversation\u2026");
    RemoteRewind answer;
    std::exception_ptr failure;
    try {
        auto rewinding = model_.routing().proxyRequest<AmbrelProtocol::SessionRewindResult>(
            RPCMethod::SessionRewind, std::move(params));
        answer.rewind = co_await std::move(rewinding);
        auto reading = model_.routing().proxyRequest<SessionSyncResult>(
            RPCMethod::SessionSync, SessionSyncParams{summary.id, 0});
        answer.sync = co_await std::move(reading);
        replaceListedSummary(answer.sync.session);
        clearRemoteError(summary.id);
        // Restoring code takes precedence when there is also a replacement: the status then speaks
        // of the code and does not mention the message.
        if (restoreCode)
            setRemoteStatus(summary.id, "Conversation and code rewound \u00b7 Current code backed up on Proxy.");
        else if (edited)
            setRemoteStatus(summary.id, "Previous task stopped \u00b7 Edited message sent once.");
        else
            setRemoteStatus(summary.id, "Conversation rewound \u00b7 Existing project files were kept.");
        // The Proxy's code went back: it comes here once the project has stopped.
        if (restoreCode && model_.projectSynchronizer())
            model_.projectSynchronizer()->setPendingSession(summary.id, true, summary.projectId, syncModel());
    } catch (...) {
        failure = std::current_exception();
    }
    // The same text is stored for the conversation and thrown to the caller. It begins with
    // editUnconfirmed, which isUnconfirmedDelivery looks for.
    if (failure) {
        setAutoPullSuspended(summary.id, true);
        const std::string text = std::string(editUnconfirmed) + Platform::errorDescription(failure);
        setRemoteError(summary.id, text);
        throw RPCErrorInfo(Code::Unavailable, text);
    }
    // Outside the try, so that an error here is not reported as an unconfirmed edit.
    updateRemoteSessionSync(answer.sync.session);
    co_return answer;
}

std::vector<SessionSetting> RemoteTaskWorkflow::proxyAgentSettings(const std::string& agentId) const
{
    // A local copy, so looking up an agent with nothing remembered adds an empty map here and not
    // to what is stored. The key is the Proxy's scope, a dot and the agent.
    auto memory = Store::loadAgentSettingsMemory(model_.userDefaults());
    return App::proxyAgentSettings(
        model_.remoteHost(), model_.summaries().get(), agentId, memory[proxyScope() + "." + agentId]);
}

std::string RemoteTaskWorkflow::proxyScope() const
{
    const auto pairing = model_.routing().upstreamProxyPairing();
    return Store::proxyAgentScope(pairing ? std::optional<std::string>(pairing->macDeviceId) : std::nullopt);
}

// Waiting counts as active as well as Running: a task that has paused has not ended, so a new
// message is refused and a kept one is not resumed.
bool RemoteTaskWorkflow::isActiveStatus(AmbrelProtocol::SessionStatus status)
{
    return status == AmbrelProtocol::SessionStatus::Running || status == AmbrelProtocol::SessionStatus::Waiting;
}

// Clears what an earlier failure left on the session: the suspended pull-back, the error and the
// hold. The next run is planned only when a hold was really taken off, so settling a session with
// no waiting message starts nothing.
void RemoteTaskWorkflow::settleRemoteSession(const std::string& sessionId, const std::string& statusText)
{
    setAutoPullSuspended(sessionId, false);
    clearRemoteError(sessionId);
    setRemoteStatus(sessionId, statusText);
    // What held the session's message is mended: it goes once nothing is busy.
    if (heldAtReturn_.erase(sessionId) > 0)
        scheduleRemoteAutoSync();
}

// Forgets what was shown and held for the connection that ended, but leaves the outbox file alone.
// With the flag cleared, the next resume restores the pending messages from disk, and without
// marks the unsent ones may be tried at once.
void RemoteTaskWorkflow::relayStackEnded()
{
    state_.pendingRemoteMessages.set({});
    remoteOutboxRestored_ = false;
    heldAtReturn_.clear();
}

// A session that is not in the list counts as not active.
bool RemoteTaskWorkflow::isRemoteSessionActive(const std::string& sessionId) const
{
    const auto& listed = model_.summaries().get();
    const auto found = std::find_if(
        listed.begin(), listed.end(), [&](const SessionSummary& summary) { return summary.id == sessionId; });
    return found != listed.end() && isActiveStatus(found->status);
}

// Updates a session in place and keeps its position. One that is not listed is not added here, so
// a session removed from the list meanwhile does not come back through a late answer.
void RemoteTaskWorkflow::replaceListedSummary(const SessionSummary& summary)
{
    auto list = model_.summaries().get();
    const auto found = std::find_if(
        list.begin(), list.end(), [&](const SessionSummary& entry) { return entry.id == summary.id; });
    if (found == list.end())
        return;
    *found = summary;
    model_.summaries().set(std::move(list));
}

// The observed maps are changed by copying, altering the copy and setting it whole, because set is
// what tells the observers. The other setters below work the same way.
void RemoteTaskWorkflow::setRemoteStatus(const std::string& sessionId, std::string status)
{
    auto statuses = state_.remoteTaskStatus.get();
    statuses[sessionId] = std::move(status);
    state_.remoteTaskStatus.set(std::move(statuses));
}

void RemoteTaskWorkflow::setRemoteError(const std::string& sessionId, std::string error)
{
    auto errors = state_.remoteTaskErrors.get();
    errors[sessionId] = std::move(error);
    state_.remoteTaskErrors.set(std::move(errors));
}

void RemoteTaskWorkflow::tellRemoteDeletions(const std::string& sessionId)
{
    // Must follow the session's own sync directly, as the names are those of the synchronizer's
    // last one. Without a synchronizer there are none.
    const std::string names
        = model_.projectSynchronizer() ? model_.projectSynchronizer()->deletionsOfLastSync() : std::string();
    // The copies' long path is for Sync Details; the conversation names what went.
    const std::string told = names.empty() ? names
                                           : "Deleted on Proxy, so removed here: " + names
            + ". The previous versions are kept; Sync Details shows where.";
    // A later sync that removed nothing leaves the notice: the user's next message ends it.
    auto notices = state_.remoteSyncNotices.get();
    // The lookup may add an empty text for the session, but only to the local copy, which is
    // dropped on return. An unchanged notice is not set again.
    if (told.empty() || notices[sessionId] == told)
        return;
    notices[sessionId] = told;
    state_.remoteSyncNotices.set(std::move(notices));
}

void RemoteTaskWorkflow::forgetRemoteDeletions(const std::string& sessionId)
{
    auto notices = state_.remoteSyncNotices.get();
    if (notices.erase(sessionId) > 0)
        state_.remoteSyncNotices.set(std::move(notices));
}

void RemoteTaskWorkflow::clearRemoteError(const std::string& sessionId)
{
    auto errors = state_.remoteTaskErrors.get();
    if (errors.erase(sessionId) > 0)
        state_.remoteTaskErrors.set(std::move(errors));
}

// Both insert and erase tell whether the set changed, so suspending a session twice, or releasing
// one that was not suspended, does not set the value again.
void RemoteTaskWorkflow::setAutoPullSuspended(const std::string& sessionId, bool suspended)
{
    auto failed = state_.failedAutoPulls.get();
    if (suspended ? failed.insert(sessionId).second : failed.erase(sessionId) > 0)
        state_.failedAutoPulls.set(std::move(failed));
}

} // namespace Ambrel::App
