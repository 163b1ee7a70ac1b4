#pragma once

#include "Ambrel/UI/MainWindow/NewSessionForm.hpp"
#include "Ambrel/UIModels/MainWindow/NewSessionPort.hpp"
#include "Ambrel/UIModels/MainWindow/NewSessionScreenModel.hpp"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

class AgentPicker;
struct UIContext;

// The detail area while a new session is composed on this computer, for one target group: the
// new-session form with this computer's agent picker. It applies its defaults each time
// it shows and takes the window's landing requests once each. Sending clears the draft and
// starts the session; `onCreated` hears the new identifier (on `creationReceiver`, which may
// outlive the screen), and a failed start gives the draft back unless the user wrote meanwhile.
// The chosen agent is remembered in `defaults`.
class NewSessionScreenView : public QWidget, private NewSessionPort {
    Q_OBJECT
public:
    NewSessionScreenView(UIContext& context, LandingRequests& landing, std::optional<std::string> groupId,
        std::function<void(const std::string& sessionId)> onCreated, Platform::UserDefaults& defaults,
        QObject* creationReceiver = nullptr, QWidget* parent = nullptr);
    ~NewSessionScreenView() override;

    // "New Session · " and the group's name, or "New Session".
    QString title() const;
    const NewSessionScreenModel& model() const { return model_; }
    ComposerState& draft() const { return form_->draft(); }
    ComposerCardView* card() const { return form_->card(); }
    ProjectPicker* projectPicker() const { return form_->projectPicker(); }
    AgentPicker* agentPicker() const { return agentPicker_; }
    // The chosen agent's settings beside the project picker and after the agent picker.
    PendingSettingsMenus* leadingSettings() const { return form_->leadingSettings(); }
    PendingSettingsMenus* trailingSettings() const { return form_->trailingSettings(); }
    NewSessionLandingView* landing() const { return form_->landing(); }
    QLabel* loadError() const { return form_->loadError(); }

    void chooseProject(const std::string& projectId) override;
    void chooseAgent(const std::string& agentId);
    // The card's send action.
    void submit();

signals:
    void titleChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string title(const ModelState& state) const override;
    std::optional<std::filesystem::path> composerRoot(const ModelState& state) const override;
    bool foldersAreWorkspaces() const override { return true; }
    std::optional<std::string> applyLandingRequest(const LandingRequest& request, bool draftIsEmpty) override;
    void send() override { submit(); }

    void applyDefaults();
    void rememberAgent();
    void renderPickers();
    void renderAgentNote();

    UIContext& context_;
    std::function<void(const std::string&)> onCreated_;
    Platform::UserDefaults& defaults_;
    QPointer<QObject> creationReceiver_;
    NewSessionScreenModel model_;
    AgentPicker* agentPicker_ = nullptr;
    NewSessionForm* form_ = nullptr;
    QLabel* agentNote_ = nullptr;
};

} // namespace Ambrel::UI
