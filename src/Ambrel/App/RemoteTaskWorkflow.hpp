#pragma once

#include "Ambrel/App/RemoteOutbox.hpp"
#include "Ambrel/App/RemoteTaskState.hpp"
#include "Ambrel/Support/Observed.hpp"
#include "Ambrel/Sync/ProjectSyncModel.hpp"
#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::Proxy {
class ProxyRouting;
}

namespace Ambrel::Sync {
class ProjectSynchronizer;
}

namespace Ambrel::App {

// What the remote-task workflow reads of the application and reaches through it. Every member
// is called on the main strand.
class RemoteTaskModel {
public:
    virtual ~RemoteTaskModel();

    // Whether this Client works through a Proxy.
    virtual bool clientUsesProxy() const = 0;
    // The Proxy's host record; none while the Proxy is not linked.
    virtual const std::optional<AmbrelProtocol::HostInfo>& remoteHost() const = 0;
    // The process's synchronizer, none without a project sync store, and what it reads.
    virtual const std::shared_ptr<Sync::ProjectSynchronizer>& projectSynchronizer() const = 0;
    virtual Sync::ProjectSyncContext& projectSyncContext() const = 0;
    // The road to the Proxy and the upstream Proxy's pairing.
    virtual Proxy::ProxyRouting& routing() const = 0;
    // The listed sessions, newest first.
    virtual Support::Observed<std::vector<AmbrelProtocol::SessionSummary>>& summaries() const = 0;
    // Files the session in the group; none takes it out of any.
    virtual void setGroup(const std::optional<std::string>& groupId, const std::string& sessionId) const = 0;
    // Where remembered choices are kept and where the outbox's file goes.
    virtual Platform::UserDefaults& userDefaults() const = 0;
    virtual std::filesystem::path dataRoot() const = 0;
    // The owner of the workflow, held by a task that outlives the call that starts it; none
    // while it is on its way out.
    virtual std::shared_ptr<const void> owner() const = 0;
};

// The remote-task workflow of a Client working through a Proxy: the preparation of a project,
// new tasks, further messages and edits, each sent once and read back; the messages kept on
// disk until the Proxy has them and resumed when it comes back; the pull-back of a project's
// changes once its sessions have stopped. Owns the state the windows show of it. Lives on the
// main strand. Thrown errors carry the sentence the user sees.
class RemoteTaskWorkflow final : public Sync::SyncedRemoteTasks {
public:
    RemoteTaskWorkflow(Platform::Strand main, RemoteTaskModel& model);
    RemoteTaskWorkflow(const RemoteTaskWorkflow&) = delete;
    RemoteTaskWorkflow& operator=(const RemoteTaskWorkflow&) = delete;

    const RemoteTaskState& state() const { return state_; }

    // A preparation, a synchronizer operation or a pull-back runs.
    bool isRemoteSyncBusy() const override;
    // Registers the local folder with the Proxy and synchronises it both ways.
    asio::awaitable<void> prepareRemoteProject(std::filesystem::path folder);
    // Creates a Proxy session in the registered folder's project (made on disk first), or in
    // `projectId` without a folder, applies the agent's remembered settings and sends the first
    // message. `onCreated` hears the new session's identifier before the message goes.
    asio::awaitable<void> startRemoteTask(std::optional<std::filesystem::path> localFolder,
        std::optional<std::string> projectId, std::string agentId, AmbrelProtocol::PromptInput input,
        std::optional<std::string> groupId, std::function<void(const std::string& sessionId)> onCreated);
    // How a further message ended without an error: at the Proxy, or held on this Client while
    // the Proxy cannot be reached, as the session's pending message, to go once it can.
    enum class RemoteSend { Delivered, Held };
    // A further message to a stopped Proxy session, after syncing its bound project. It is on
    // disk from before the sync until the Proxy confirms it (see RemoteOutbox).
    asio::awaitable<RemoteSend> sendRemoteMessage(
        AmbrelProtocol::SessionSummary summary, AmbrelProtocol::PromptInput input);
    // Drops the session's pending message, here and on disk, while it is still `messageId`.
    void forgetRemoteMessage(const std::string& sessionId, const std::string& messageId);
    // The new-session composer took back the returned message `messageId`: it goes, here and
    // on disk.
    void takeReturnedMessage(const std::string& messageId);
    // Sends the next message held for a Proxy that could not be reached, or kept from before
    // the program stopped, once nothing is busy. True when one started. Returns at once.
    bool resumeHeldRemoteMessages();
    // A remote session's "Retry Sync": syncs the binding both ways; then the session's error
    // and suspended pull-back go and its status says that nothing was replayed. A failure
    // becomes the session's error and is thrown on.
    asio::awaitable<void> retryRemoteSync(std::string sessionId, std::string bindingId);
    // Marks the session pending for pull-back, sends the prepared prompt once and reads the
    // session back. Nothing is resent when either request fails: the session's pull-back is
    // suspended and the error tells the user to check the conversation.
    asio::awaitable<void> deliverRemotePrompt(std::string sessionId, std::string projectId,
        AmbrelProtocol::PromptInput input);
    // The input with each file mention relative to the project's bound folder.
    AmbrelProtocol::PromptInput prepareRemoteInput(AmbrelProtocol::PromptInput input, const std::string& projectId);
    // The mention relative to `root`, a resolved folder; both compared with links resolved.
    static AmbrelProtocol::PromptInput::FileMention relativeFileMention(
        const AmbrelProtocol::PromptInput::FileMention& mention, const std::string& root);
    // The Proxy's answers to a rewind: the session read back after it, and the rewind itself.
    struct RemoteRewind {
        AmbrelProtocol::SessionSyncResult sync;
        AmbrelProtocol::SessionRewindResult rewind;
    };
    // Rewinds a Proxy session to a user message, restoring the code or sending an edited
    // message in its place when asked; sent once and read back like a prompt.
    asio::awaitable<RemoteRewind> rewindRemoteSession(AmbrelProtocol::SessionSummary summary, std::string itemId,
        bool restoreCode, std::optional<AmbrelProtocol::PromptInput> replacement, std::string operationId);
    // Starts a pull-back run when one is due and nothing is busy; returns at once.
    void scheduleRemoteAutoSync() override;
    // Whether the session is pending, not suspended, and its whole project has stopped.
    bool needsRemoteAutoPull(const AmbrelProtocol::SessionSummary& summary);
    // Syncs each candidate's project both ways once and clears the marks of its stopped
    // sessions; a failure suspends the project's pending sessions. Never throws.
    asio::awaitable<void> runRemoteAutoPull(std::vector<AmbrelProtocol::SessionSummary> candidates);
    // A summary from the Proxy: a running or waiting session is marked pending again and gets a
    // fresh chance of pull-back; then a run is planned. Never throws.
    void updateRemoteSessionSync(const AmbrelProtocol::SessionSummary& summary);
    // The model, thought-level and "fast" settings a new Proxy session of the agent starts with,
    // with the values remembered for this Proxy where they are still offered.
    std::vector<AmbrelProtocol::SessionSetting> proxyAgentSettings(const std::string& agentId) const;

    // The Proxy's host record came back: held messages may go again.
    void remoteHostReturned();
    // The relay stack is gone: no message is shown pending, and the next stack shows the
    // messages kept on disk again.
    void relayStackEnded();

    // What a two-way sync tells the workflow.
    bool isRemoteSessionActive(const std::string& sessionID) const override;
    void settleRemoteSession(const std::string& sessionID, const std::string& statusText) override;

private:
    // Tests set the state they start from through it.
    friend struct AppModelTestAccess;

    class Preparation;
    Sync::ProjectSyncModel syncModel() { return {model_.projectSyncContext(), *this}; }
    // The owner, held for the life of a call; throws std::bad_weak_ptr when it is gone.
    std::shared_ptr<const void> holdOwner() const;
    RemoteOutbox& remoteOutbox();
    // Once a stack: the messages kept on disk become the sessions' pending messages again.
    void restoreRemoteOutbox();
    asio::awaitable<RemoteSend> sendKeptRemoteMessage(AmbrelProtocol::SessionSummary summary, RemoteOutboxEntry entry);
    // A new session's first message, kept on disk: registers its folder, syncs, creates the
    // session and sends it; `session` names the session once it exists.
    asio::awaitable<void> startKeptRemoteTask(RemoteOutboxEntry kept, std::optional<std::filesystem::path> localFolder,
        std::function<void(const std::string& sessionId)> onCreated, std::string& session);
    // Creates the Proxy session for the kept message `messageId` with the agent's remembered
    // settings, lists it and groups it. A Proxy that made one for the message already answers it.
    asio::awaitable<AmbrelProtocol::SessionSummary> createRemoteSession(
        std::string project, std::string agentId, std::optional<std::string> groupId, std::string messageId);
    // A new session's message kept when the program stopped before its session existed: the
    // session is made, and the message then goes as any held one. Kept for the Proxy's return
    // when the way to it is lost; any other failure gives it back to the new-session composer
    // with its reason.
    asio::awaitable<void> resumeNewRemoteTask(RemoteOutboxEntry entry);
    void resumeNewRemoteTaskLater(const RemoteOutboxEntry& entry);
    // Keeps the session's message as its pending one with `error`, to go at a later return of
    // the Proxy than the `returns`th or once a sync of its project succeeds.
    void returnNewSessionMessage(const RemoteOutboxEntry& entry, std::string reason);
    void holdRemoteMessage(
        const std::string& sessionId, const RemoteOutboxEntry& entry, std::uint64_t returns, std::string error);
    // Whether `failure` came from losing the way to the Proxy, which a later try may not meet.
    bool lostTheProxy(std::exception_ptr failure) const;
    // Tries the session's held message `messageId` again after a while, as another sync of its
    // project held it that ends by itself on the Proxy.
    void retryHeldRemoteMessageLater(const std::string& sessionId, const std::string& messageId);
    // Logs what the resume decided for the message kept under `key` (its session, or its own
    // identifier; "" for the outbox as a whole), once each time the decision changes.
    void logKeptMessage(const std::string& key, std::string decision);
    // Throws RPCErrorInfo (unavailable, `sentence`) while the workflow is busy.
    void refuseWhileRemoteSyncBusy(const char* sentence) const;
    // The Proxy key of remembered choices: "proxy." and the upstream Proxy's device id.
    std::string proxyScope() const;
    void setRemoteStatus(const std::string& sessionId, std::string status);
    void setRemoteError(const std::string& sessionId, std::string error);
    void clearRemoteError(const std::string& sessionId);
    // The session's notice of what the sync just finished removed here, when it removed anything.
    void tellRemoteDeletions(const std::string& sessionId);
    void forgetRemoteDeletions(const std::string& sessionId);
    void setAutoPullSuspended(const std::string& sessionId, bool suspended);
    // Replaces the listed summary with the same identifier; adds none.
    void replaceListedSummary(const AmbrelProtocol::SessionSummary& summary);
    static bool isActiveStatus(AmbrelProtocol::SessionStatus status);
    asio::awaitable<void> pullBackProject(const AmbrelProtocol::SessionSummary& candidate);

    Platform::Strand main_;
    RemoteTaskModel& model_;
    RemoteTaskState state_;
    std::unique_ptr<RemoteOutbox> remoteOutbox_;
    bool remoteOutboxRestored_ = false;
    // How often the Proxy's record came back, and by held session the count its last try
    // began with: the next try waits for a later return.
    std::uint64_t proxyReturns_ = 0;
    std::map<std::string, std::uint64_t> heldAtReturn_;
    // Held sessions whose next try is on its way.
    std::set<std::string> resuming_;
    // The decision last logged for each kept message.
    std::map<std::string, std::string> keptMessageDecisions_;
};

} // namespace Ambrel::App
