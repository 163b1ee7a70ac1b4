#pragma once

#include "Ambrel/UIModels/Chat/ChatScreenViewModel.hpp"
#include "Ambrel/UIModels/Chat/RemoteChatSessionPort.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSplitter;
class QVBoxLayout;

namespace Ambrel::UI {

class AlertBox;
class ChatHeaderControls;
class ChatSessionPort;
class ComposerCardView;
class ComposerState;
class ConversationTranscriptView;
class DiffPanel;
class MessageEditSheet;
class ProjectMenuButton;
struct UIContext;

// One session's chat: its title with the project controls, the conversation, the error line,
// the two "Return message to input" buttons and the composer, beside the diff panel while it
// shows; the rewind alerts, the edit sheet and the project's download and sync details sheets
// open over its window. The session is the
// Proxy's when this Client works through one, else this computer's; the choice is made once,
// as the mode changes only with a restart. The screen follows the session's summary in the
// mirror and its timeline through the feed, which it takes from the screen that showed before.
class ChatScreenView : public QWidget {
    Q_OBJECT
public:
    // The chat column's width alone; beside the diff it gives way first.
    static constexpr int minimumWidth = 480;

    ChatScreenView(UIContext& context, AmbrelProtocol::SessionSummary summary, QWidget* parent = nullptr);
    ~ChatScreenView() override;

    const std::string& sessionId() const { return sessionId_; }
    // The newest summary of the session; `summaryChanged` tells of a new one.
    const AmbrelProtocol::SessionSummary& summary() const { return model_->summary(); }
    bool isRemote() const { return model_->environment().remote; }

    // Fills the composer's slots for the session settings menus: `leading` after the project
    // controls, `trailing` after the agent's label. Either may be null; the slot keeps it.
    void setSettingsMenus(QWidget* leading, QWidget* trailing);
    // The remote session's sync status row, above the error line; shown only for a remote
    // session. The screen keeps it.
    void setSyncStatusRow(QWidget* row);
    // A neighbouring control's failure, shown in the error line.
    void showError(const QString& text);
    void showDiff(std::vector<AmbrelProtocol::FileDiff> files);

    ChatScreenViewModel& model() { return *model_; }
    ComposerState& composerState() { return *composer_; }
    ComposerCardView* composer() const { return card_; }
    ConversationTranscriptView* transcript() const { return transcript_; }
    DiffPanel* diffPanel() const { return diffPanel_; }
    ChatHeaderControls* headerControls() const { return headerControls_; }
    ProjectMenuButton* projectMenu() const { return projectMenu_; }
    AlertBox* openAlert() const;
    MessageEditSheet* editSheet() const;

signals:
    void summaryChanged();

private:
    std::unique_ptr<ChatSessionPort> makePort();
    QWidget* header();
    QWidget* errorLine();
    QPushButton* returnButton(const char* objectName);
    QWidget* composerCard();
    void follow();
    void render();
    void renderTranscript(const ChatScreenLook& look);
    void renderDiff(const ChatScreenLook& look);
    void renderChanges(const ChatScreenLook& look);
    void revealProjectFolder();
    void choose(ProjectMenuItem item);

    UIContext& context_;
    std::string sessionId_;
    std::unique_ptr<RemoteChatSessionPort::Road> road_;
    std::unique_ptr<ChatSessionPort> port_;
    std::unique_ptr<ComposerState> composer_;
    std::unique_ptr<ChatScreenViewModel> model_;
    int composerToken_ = 0;

    QSplitter* split_ = nullptr;
    QWidget* column_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    ChatHeaderControls* headerControls_ = nullptr;
    ProjectMenuButton* projectMenu_ = nullptr;
    ConversationTranscriptView* transcript_ = nullptr;
    QVBoxLayout* syncStatusSlot_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* returnPending_ = nullptr;
    QPushButton* returnDraft_ = nullptr;
    ComposerCardView* card_ = nullptr;
    QHBoxLayout* leadingMenus_ = nullptr;
    QHBoxLayout* trailingMenus_ = nullptr;
    DiffPanel* diffPanel_ = nullptr;
    QPointer<AlertBox> rewindConfirmation_;
    QPointer<AlertBox> backupNotice_;
    QPointer<AlertBox> rewindFailure_;
    QPointer<MessageEditSheet> editSheet_;
    // One download sheet and one sync details sheet at a time.
    QPointer<QWidget> downloadSheet_;
    QPointer<QWidget> syncSheet_;

    std::optional<ChatScreenLook> shown_;
    std::optional<std::uint64_t> shownGeneration_;
    bool diffSized_ = false;
};

} // namespace Ambrel::UI
