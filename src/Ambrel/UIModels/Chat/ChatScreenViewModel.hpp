#pragma once

#include "Ambrel/App/AppModel.hpp"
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
    // The session's last remote task failed.
    bool remoteTaskFailed = false;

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
    bool showDiff = false;
    bool operator==(const ChatScreenLook&) const = default;
};

// The state of one session's chat screen and its actions, each run through the port: loading
// and following the timeline, configuring the composer for the project, sending with a pending
// message and a draft kept on failure, stopping and answering. Every failure lands in the one
// error line. GUI thread.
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
    // cannot say; then a full snapshot replaces the timeline.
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
    void deliver(AmbrelProtocol::PromptInput input, ComposerState::DraftSnapshot draft);
    void timelineChanged(TimelineChange change);
    void clearEchoedRemoteMessage();
    void refreshDisplayItems();
    bool composerIsEmpty() const;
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
    bool changingMessage_ = false;
    bool sending_ = false;
    std::optional<AmbrelProtocol::TimelineItem> pendingMessage_;
    std::unordered_set<std::string> beforeSendIDs_;
    std::optional<ComposerState::DraftSnapshot> failedDraft_;
    std::optional<std::string> chatError_;
    // The timeline and a pending item after it, while one shows.
    std::vector<AmbrelProtocol::TimelineItem> withPending_;
    bool showsPending_ = false;
    std::uint64_t displayGeneration_ = 0;
};

} // namespace Ambrel::UI
