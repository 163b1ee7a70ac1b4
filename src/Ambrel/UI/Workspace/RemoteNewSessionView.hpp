#pragma once

#include "Ambrel/UI/MainWindow/NewSessionForm.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UIModels/MainWindow/NewSessionPort.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/Workspace/RemoteNewSessionModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

class ComposerCardView;
class LandingRequests;
class PendingMessagePreview;
class PendingSettingsMenus;
class ProjectPicker;
struct UIContext;

// The screen on which a Client working through a Proxy starts a session there: the new-session
// form with the Proxy's agents, the first message, and what holds the message back. While the Proxy cannot take
// a session a panel says what is missing; a project with a folder on this computer is prepared
// with the Proxy first (one run per selection, cancelled by the next), and only then may the
// message go. A failed start keeps the preview and offers the message back. The agent is
// remembered per Proxy in `defaults`; `onCreated` hears the new session on `creationReceiver`,
// which may outlive the screen.
class RemoteNewSessionView : public QWidget, private NewSessionPort {
    Q_OBJECT
public:
    RemoteNewSessionView(UIContext& context, LandingRequests& landing, std::optional<std::string> preferredProjectID,
        std::optional<std::string> groupId, std::function<void(const std::string& sessionId)> onCreated,
        Platform::UserDefaults& defaults, QObject* creationReceiver = nullptr, QWidget* parent = nullptr);
    ~RemoteNewSessionView() override;

    QString title() const;
    const RemoteNewSessionModel& model() const { return model_; }
    ComposerState& draft() const { return form_->draft(); }
    ComposerCardView* card() const { return form_->card(); }
    ProjectPicker* projectPicker() const { return form_->projectPicker(); }
    QToolButton* agentMenuButton() const { return agentButton_; }
    QMenu* agentMenu() const { return agentMenu_; }
    QPushButton* returnButton() const { return returnButton_; }
    PendingSettingsMenus* leadingSettings() const { return form_->leadingSettings(); }
    PendingSettingsMenus* trailingSettings() const { return form_->trailingSettings(); }
    QLabel* loadError() const { return form_->loadError(); }
    // The first message while its session starts; none before the first send.
    PendingMessagePreview* pendingPreview() const { return preview_; }

    void chooseProject(const std::string& projectId) override;
    void chooseAgent(const std::string& agentId);
    void send() override;
    void returnMessageToInput();
    void retrySync();
    // "Review Setup".
    void reviewSetup();

signals:
    void titleChanged();

private:
    std::string title(const ModelState& state) const override;
    std::optional<std::filesystem::path> composerRoot(const ModelState& state) const override;
    std::optional<std::string> applyLandingRequest(const LandingRequest& request, bool draftIsEmpty) override;

    QWidget* buildSetupPanel();
    QWidget* buildStatus();
    QToolButton* buildAgentButton();
    void restoreAgent();
    void followPreparationKey();
    void startPreparation();
    void render();
    void renderSetupPanel(const ModelState& state);
    void renderStatus(const ModelState& state);
    void renderAgentMenu(const ModelState& state);
    void showPendingMessage(const AmbrelProtocol::PromptInput& input);
    // Puts a message the workflow gave back into the composer, with its reason under it.
    void takeReturnedMessage();

    UIContext& context_;
    std::function<void(const std::string&)> onCreated_;
    Platform::UserDefaults& defaults_;
    QPointer<QObject> creationReceiver_;
    RemoteNewSessionModel model_;
    std::optional<ComposerState::DraftSnapshot> failedDraft_;
    // The key the running preparation was started for, and its handle.
    std::optional<std::string> preparationKey_;
    ActionHandle preparation_;
    std::optional<RemoteSetupPanelViewModel> setupShown_;
    std::optional<RemoteAgentMenuViewModel> agentMenuShown_;

    NewSessionForm* form_ = nullptr;
    QWidget* setupPanel_ = nullptr;
    QLabel* setupSentence_ = nullptr;
    QVBoxLayout* setupAgentLines_ = nullptr;
    QWidget* status_ = nullptr;
    QProgressBar* statusProgress_ = nullptr;
    QLabel* statusMark_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* statusCount_ = nullptr;
    QLabel* statusNote_ = nullptr;
    QPushButton* retry_ = nullptr;
    QWidget* pendingSlot_ = nullptr;
    PendingMessagePreview* preview_ = nullptr;
    QWidget* startingRow_ = nullptr;
    QLabel* startingText_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QPushButton* returnButton_ = nullptr;
    QToolButton* agentButton_ = nullptr;
    QMenu* agentMenu_ = nullptr;
};

} // namespace Ambrel::UI
