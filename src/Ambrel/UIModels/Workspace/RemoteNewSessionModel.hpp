#pragma once

#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

// The state and rules of the new remote session screen of a Client working through a Proxy:
// the chosen project and Proxy agent, the send, and the sync gate that holds the composer back
// until the chosen project's folder on this computer has been prepared with the Proxy for
// exactly the current selection. The view keeps the draft and runs the actions.
struct RemoteNewSessionModel {
    // The built-in project every host offers.
    static constexpr const char* workspaceProjectID = "workspace";

    // What a send starts: RemoteTaskWorkflow::startRemoteTask's arguments besides the message.
    struct Start {
        std::optional<std::filesystem::path> folder;
        std::optional<std::string> projectId;
        std::string agentId;
        bool operator==(const Start&) const = default;
    };

    // A preparation to run for `key`: wait for quiet, then prepare `folder`.
    struct Preparation {
        std::string key;
        std::filesystem::path folder;
        bool operator==(const Preparation&) const = default;
    };

    // How a preparation run ended.
    struct PreparationOutcome {
        bool cancelled = false;
        std::optional<std::string> error;
    };

    std::optional<std::string> groupId;
    std::optional<std::string> project = std::string(workspaceProjectID);
    std::string agent;
    bool sending = false;
    std::optional<std::string> error;
    // A failed send's message waits to go back into the composer; its preview stays meanwhile.
    bool hasFailedDraft = false;
    bool hasPendingMessage = false;
    std::optional<std::string> preparedSelection;
    std::optional<std::string> preparationError;
    bool preparingFolder = false;
    int preparationRetry = 0;

    bool operator==(const RemoteNewSessionModel&) const = default;

    // The Proxy can take a session: its host record is known, gives this Client an execution
    // environment and offers an agent. Its projects are not looked at.
    static bool proxyReady(const ModelState& state);
    // "New Session · " and the group's name, else "New Session".
    std::string title(const Host::HostConfig& config) const;

    // The chosen project's folder on this computer: a local project's path, else the folder
    // bound to the Proxy project; none otherwise.
    std::optional<std::filesystem::path> localFolder(const ModelState& state) const;
    // The folder, the Proxy pairing, the Proxy workspace's revision, the readiness and the
    // retry count joined with "|": any change needs a new preparation.
    std::string preparationKey(const ModelState& state) const;
    // No folder to prepare, or the last successful preparation was for the current key.
    bool selectionPrepared(const ModelState& state) const;

    bool canSend(const ModelState& state) const;
    // The composer's busy mark; the project picker and the leading settings are disabled
    // meanwhile.
    bool busy(const ModelState& state) const;
    // Whether the agent and its remembered settings may be changed: not while a send runs,
    // since the start reads them.
    bool agentChoiceOpen() const { return !sending; }

    // The screen appears: the preferred project, else the group's project, else the workspace.
    void appear(const ModelState& state, const std::optional<std::string>& preferredProjectID);
    // Takes the request's project, and gives the prompt to put into the draft only when the
    // draft is empty. The caller clears the request afterwards.
    std::optional<std::string> applyLandingRequest(const LandingRequest& request, bool draftIsEmpty);

    // "proxy." and the upstream Proxy's device identifier, or "proxy.none".
    static std::string agentMemoryScope(const ModelState& state);
    // Keeps an offered agent, else takes the remembered one when offered, else the first
    // offered one, else "". True when `agent` changed.
    bool restoreAgent(const ModelState& state, const std::optional<std::string>& remembered);
    // The agent remembered for this Proxy; none stored yet.
    static std::optional<std::string> rememberedAgent(const Platform::UserDefaults& defaults, const ModelState& state);
    // Stores the chosen agent for this Proxy; no agent erases nothing.
    void rememberAgent(Platform::UserDefaults& defaults, const ModelState& state) const;

    // A preparation run begins: clears the last outcome; without a folder or a ready Proxy the
    // run ends here (and no run stays marked preparing), else the screen is marked preparing
    // and gets what to prepare.
    std::optional<Preparation> beginPreparation(const ModelState& state);
    // The run for `key` ended. Only a run whose key is still current marks the selection
    // prepared, shows its error and ends the preparing mark; a cancellation shows nothing.
    void finishPreparation(const std::string& key, const ModelState& state, const PreparationOutcome& outcome);
    // "Retry Sync": a new key, so a new run.
    void retryPreparation() { ++preparationRetry; }

    // A send: none while the Proxy is not ready, the selection unprepared, a preparation, a
    // send or a synchronisation runs, without a project or with an empty draft. Otherwise the
    // screen is sending, with no error, a pending preview and no failed draft.
    std::optional<Start> send(const ModelState& state, bool draftIsEmpty);
    // The start ended; a failure keeps the preview and offers the message back.
    void finishSend(std::optional<std::string> failure);
    // Whether the failed message goes back now: only into an empty composer. Then the preview
    // and the failed draft go; the error line stays until the next send.
    bool returnMessageToInput(bool draftIsEmpty);
    bool canReturnMessage(bool draftIsEmpty) const { return hasFailedDraft && draftIsEmpty && !sending; }
    // A message the workflow gave back after a stop goes into an empty composer while nothing
    // is sent and no failed message waits, its reason on the error line: the oldest not taken
    // before, or none.
    std::optional<App::ReturnedRemoteMessage> takeReturnedMessage(const ModelState& state, bool draftIsEmpty);
    // The returned messages this screen took, until the workflow has let them go.
    std::set<std::string> takenReturnedMessages;
};

// The lines under the setup panel that tell where the preparation stands.
struct PreparationStatusViewModel {
    enum class Form {
        // No folder on this computer: nothing shows.
        None,
        Progress,
        Failed,
        Prepared,
        Waiting,
    };
    Form form = Form::None;
    // Progress: the bar's share of the whole; none for the indeterminate indicator.
    std::optional<double> fraction;
    // Progress: the synchronizer's status or "Preparing project…"; Failed: the error;
    // Prepared and Waiting: their sentence.
    std::string text;
    // Progress: "3 / 10 files · 1.2 MB", "5 files scanned"; none without a count.
    std::optional<std::string> countLine;

    bool operator==(const PreparationStatusViewModel&) const = default;

    static constexpr const char* unlockNote = "Messages unlock after synchronization completes.";

    static PreparationStatusViewModel make(const ModelState& state, const RemoteNewSessionModel& screen);
    // The count line of a progress, if it has one.
    static std::optional<std::string> countLineOf(const AmbrelProtocol::ProjectSyncProgress& progress);
};

// The panel shown while the Proxy cannot take a session.
struct RemoteSetupPanelViewModel {
    std::string sentence;
    // One line per agent the Proxy reports as unavailable.
    std::vector<std::string> agentLines;
    bool operator==(const RemoteSetupPanelViewModel&) const = default;

    static RemoteSetupPanelViewModel make(const std::optional<AmbrelProtocol::HostInfo>& remoteHost);
};

// The menu of the Proxy's available agents at the composer's trailing edge.
struct RemoteAgentMenuViewModel {
    struct Entry {
        std::string agentId;
        // The agent's name, with " ✓" for the chosen one.
        std::string title;
        bool operator==(const Entry&) const = default;
    };
    std::string agentId;
    // The chosen agent's name, else "Choose Agent".
    std::string label;
    // "No agents available on Proxy" while none is offered; else empty.
    std::string emptyText;
    std::vector<Entry> entries;
    bool enabled = false;
    bool operator==(const RemoteAgentMenuViewModel&) const = default;

    static RemoteAgentMenuViewModel make(const ModelState& state, const std::string& agent, bool sending);
};

} // namespace Ambrel::UI
