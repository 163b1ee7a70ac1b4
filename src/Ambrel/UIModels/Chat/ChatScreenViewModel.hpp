#pragma once

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/UIModels/Chat/ChatProjectControls.hpp"
#include "Ambrel/UIModels/Chat/ChatSessionPort.hpp"
#include "Ambrel/UIModels/Chat/LocalTimeline.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "Foundation/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace Ambrel::UI {

struct ModelState;

// What the application model says about the session a chat screen shows.
struct ChatScreenEnvironment {
    // This Client runs its sessions on a Proxy: every action goes there.
    bool remote = false;
    bool remoteHostKnown = false;
    bool remoteSyncBusy = false;
    // The Client's first message of the session, not delivered yet.
    std::optional<App::PendingRemoteMessage> pendingRemoteMessage;
    // The session's last remote task failed, and the sentence the sync status row shows for it.
    bool remoteTaskFailed = false;
    std::optional<std::string> remoteTaskError;
    // The working line's text while the session's agent has its adapter installed.
    std::optional<std::string> adapterInstall;

    static ChatScreenEnvironment make(const ModelState& state, const std::string& sessionId);
};

// What the chat screen shows, derived from its state.
struct ChatScreenLook {
    std::string title;
    // "projectName · agentName".
    std::string subtitle;
    // The transcript's own running flag, which a waiting session does not set.
    bool transcriptRunning = false;
    std::optional<std::string> pendingStatus;
    std::optional<std::string> error;
    // The composer's stop button shows.
    bool composerRunning = false;
    bool composerBusy = false;
    bool composerCanSend = false;
    bool returnPendingRemoteMessage = false;
    bool returnFailedDraft = false;
    // Both "Return message to input" buttons work: the composer is empty and nothing is sent.
    bool returnEnabled = false;
    bool syncStatusRow = false;
    bool allowLocalPreviews = false;
    std::optional<std::filesystem::path> projectFolder;
    ChatProjectControls projectControls;
    bool showDiff = false;
    // Raised whenever the panel's files are replaced.
    std::uint64_t diffRevision = 0;
    // The rewind flow's three alerts and the edit sheet, each shown while its state is set.
    bool confirmingRewind = false;
    std::optional<std::string> codeBackup;
    std::optional<std::string> rewindError;
    bool editing = false;
    bool operator==(const ChatScreenLook&) const = default;
};

// The state of one session's chat screen and its actions, each run through the port: loading
// and following the timeline, configuring the composer for the project, sending with a pending
// message and a draft kept on failure, stopping and answering, loading changes, rewinding and
// editing a sent message. Every failure lands in the one error line, except a rewind's, which
// has its alert, and an edit's, which its sheet shows. Rewind, edit and stop never overlap.
// GUI thread.
class ChatScreenViewModel {
public:
    static constexpr const char* placeholder = "Keep going\u2026";
    static constexpr double minimumEditorHeight = 22;
    static constexpr const char* returnToInput = "Return message to input";
    static constexpr const char* failedDraftTip
        = "Restores the draft without sending again. Check the conversation before resubmitting.";

    // The port and the composer outlive the model; `now` dates pending messages.
    ChatScreenViewModel(AmbrelProtocol::SessionSummary summary, ChatScreenEnvironment environment,
        ChatSessionPort& port, ComposerState& composer, std::function<Foundation::Date()> now);
    ChatScreenViewModel(const ChatScreenViewModel&) = delete;
    ChatScreenViewModel& operator=(const ChatScreenViewModel&) = delete;

    // Told after every change of what shows.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // The screen appears: configures the composer and takes the first snapshot.
    void appear();
    // A fresh summary of the session. A new revision configures the composer again and checks
    // whether items shown here were removed from the session meanwhile, which operations
    // cannot say; then a full snapshot replaces the timeline. Otherwise the items newer than
    // those shown are taken in, which pushes that never arrived leave out.
    void setSummary(AmbrelProtocol::SessionSummary summary);
    void setEnvironment(ChatScreenEnvironment environment);
    // Asks for the project's folder again (the configuration or the sync bindings changed).
    void refreshProjectFolder();
    // Operations pushed by the session.
    void apply(const std::vector<AmbrelProtocol::TimelineOp>& operations);

    // The composer's send: does nothing for an empty prompt, while a prompt is delivered, a
    // conversation change or stop runs, or the session runs or waits.
    void send();
    // The composer's stop; one at a time.
    void stop();
    void answer(const std::string& decisionId, const std::string& optionId);
    // The two "Return message to input" buttons; each does nothing unless the composer is empty.
    void returnPendingRemoteMessage();
    void returnFailedDraft();
    // A failure of a neighbouring control, such as the settings menus.
    void showError(std::string text);
    void showDiff(std::vector<AmbrelProtocol::FileDiff> files);
    void closeDiff();
    // The header's "Changes": closes an open panel, else loads the session's changes.
    void toggleChanges();
    // Loads a turn's changes (none: the session's) and then opens the panel with them. Of
    // loads that overlap, the one started last decides; a failure leaves the panel as it is.
    void openDiff(std::optional<std::string> turnId);

    // A row's rewind asks for confirmation, unless a rewind, an edit or a stop runs.
    void requestRewind(const AmbrelProtocol::TimelineItem& item);
    void cancelRewind();
    // The confirmation's choice: rewinds the conversation to before `item`, and its code when
    // asked; the message's text goes back to the composer.
    void startRewind(const AmbrelProtocol::TimelineItem& item, bool restoreCode);
    void dismissCodeBackup();
    void dismissRewindError();

    // A row's edit opens the sheet, unless a rewind, an edit or a stop runs.
    void requestEdit(const AmbrelProtocol::TimelineItem& item);
    void closeEdit();
    // Replaces `item` and everything after it by a message of `text` exactly as typed, sent
    // once under `operationId`; the files stay. `done` gets the failure's sentence.
    void submitEdit(const AmbrelProtocol::TimelineItem& item, std::string text, std::string operationId,
        std::function<void(ChatSessionPort::Failure)> done);

    const AmbrelProtocol::SessionSummary& summary() const { return summary_; }
    const ChatScreenEnvironment& environment() const { return environment_; }
    const LocalTimeline& timeline() const { return timeline_; }
    // The transcript's items: the timeline, and the pending message until its echo arrives.
    // Stays valid until the next change.
    const std::vector<AmbrelProtocol::TimelineItem>& displayItems() const;
    // Raised whenever the display items may have changed.
    std::uint64_t displayGeneration() const { return displayGeneration_; }
    // What changed in the timeline since the last call.
    TimelineChange takeTimelineChange();
    ChatScreenLook look() const;

    bool sending() const { return sending_; }
    bool changingMessage() const { return changingMessage_; }
    const std::optional<AmbrelProtocol::TimelineItem>& pendingMessage() const { return pendingMessage_; }
    const std::unordered_set<std::string>& beforeSendIDs() const { return beforeSendIDs_; }
    const std::optional<ComposerState::DraftSnapshot>& failedDraft() const { return failedDraft_; }
    const std::optional<std::string>& chatError() const { return chatError_; }
    const std::vector<AmbrelProtocol::FileDiff>& diffFiles() const { return diffFiles_; }
    const std::optional<AmbrelProtocol::TimelineItem>& rewindTarget() const { return rewindTarget_; }
    const std::optional<std::string>& codeBackup() const { return codeBackup_; }
    const std::optional<std::string>& rewindError() const { return rewindError_; }
    const std::optional<AmbrelProtocol::TimelineItem>& editingMessage() const { return editingMessage_; }

    // The pending item to show after `items`: none when it is not a user message, or when a
    // user item with its exact text arrived that is not among `beforeSendIDs` (an empty set
    // excludes nothing).
    static std::optional<AmbrelProtocol::TimelineItem> unconfirmed(
        const std::vector<AmbrelProtocol::TimelineItem>& items, std::optional<AmbrelProtocol::TimelineItem> candidate,
        const std::unordered_set<std::string>& beforeSendIDs);

private:
    void configureComposer();
    // Takes a full snapshot, keeping what is pushed meanwhile; `then` hears the failure.
    void takeSnapshot(std::function<void(ChatSessionPort::Failure)> then);
    void checkForRemovedItems();
    void takeMissedItems(ChatSessionPort::Items items);
    // Whether the session no longer holds an item shown here that it knew of when it answered.
    bool lacksShownItems(const ChatSessionPort::Changes& changes, std::int64_t afterRev) const;
    void deliver(AmbrelProtocol::PromptInput input, ComposerState::DraftSnapshot draft);
    void timelineChanged(TimelineChange change);
    void clearEchoedRemoteMessage();
    void refreshDisplayItems();
    bool composerIsEmpty() const;
    // Whether the sync status row holds the last send's failure, which the chat then leaves out.
    bool rowTellsTheSendFailure() const;
    // Rewinds through the port and takes the timeline it returns; `notHere` is the sentence for
    // a session this computer does not have. Ends the change before `done` hears of it.
    void changeConversation(const AmbrelProtocol::TimelineItem& item, bool restoreCode,
        std::optional<AmbrelProtocol::PromptInput> replacement, std::optional<std::string> operationId,
        std::string notHere, std::function<void(ChatSessionPort::Result<ChatSessionPort::Rewound>)> done);
    // Loads an open panel again after the conversation changed under it: its turn's changes,
    // or the session's when the turn is gone.
    void reloadOpenDiff();
    void changed();

    AmbrelProtocol::SessionSummary summary_;
    ChatScreenEnvironment environment_;
    ChatSessionPort& port_;
    ComposerState& composer_;
    std::function<Foundation::Date()> now_;
    std::function<void()> onChange_;

    LocalTimeline timeline_;
    TimelineChange change_;
    std::optional<std::filesystem::path> projectFolder_;
    std::vector<AmbrelProtocol::FileDiff> diffFiles_;
    bool showDiff_ = false;
    // The turn whose changes the panel shows; none for the whole session.
    std::optional<std::string> diffTurn_;
    std::uint64_t diffRevision_ = 0;
    std::uint64_t diffLoads_ = 0;
    std::optional<AmbrelProtocol::TimelineItem> rewindTarget_;
    std::optional<std::string> codeBackup_;
    std::optional<std::string> rewindError_;
    std::optional<AmbrelProtocol::TimelineItem> editingMessage_;
    bool changingMessage_ = false;
    bool sending_ = false;
    std::optional<AmbrelProtocol::TimelineItem> pendingMessage_;
    std::unordered_set<std::string> beforeSendIDs_;
    std::optional<ComposerState::DraftSnapshot> failedDraft_;
    std::optional<std::string> chatError_;
    // A remote send's failure is the sync status row's to show: the failure the last send gave,
    // and the row's sentence when that send began, to tell a new one from one left before.
    std::optional<std::string> sendFailure_;
    std::optional<std::string> remoteErrorAtSend_;
    // The timeline and a pending item after it, while one shows.
    std::vector<AmbrelProtocol::TimelineItem> withPending_;
    bool showsPending_ = false;
    std::uint64_t displayGeneration_ = 0;
    // One comparison with the session's order at a time; summaries meanwhile ask for one more.
    bool checkingOrder_ = false;
    bool checkOrderAgain_ = false;
};

} // namespace Ambrel::UI
