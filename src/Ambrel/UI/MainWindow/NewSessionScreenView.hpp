#pragma once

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
class ComposerCardView;
class ComposerState;
class LandingRequests;
class NewSessionLandingView;
class PendingSettingsMenus;
class ProjectPicker;
struct UIContext;

// The detail area while a new session is composed, for one target group: the landing page
// around a composer card with the project and agent pickers. It applies its defaults each time
// it shows and takes the window's landing requests once each. Sending clears the draft and
// starts the session; `onCreated` hears the new identifier (on `creationReceiver`, which may
// outlive the screen), and a failed start gives the draft back unless the user wrote meanwhile.
// The chosen agent is remembered in `defaults`.
class NewSessionScreenView : public QWidget {
    Q_OBJECT
public:
    NewSessionScreenView(UIContext& context, LandingRequests& landing, std::optional<std::string> groupId,
        std::function<void(const std::string& sessionId)> onCreated, Platform::UserDefaults& defaults,
        QObject* creationReceiver = nullptr, QWidget* parent = nullptr);
    ~NewSessionScreenView() override;

    // "New Session · " and the group's name, or "New Session".
    QString title() const;
    const NewSessionScreenModel& model() const { return model_; }
    ComposerState& draft() const { return *draft_; }
    ComposerCardView* card() const { return card_; }
    ProjectPicker* projectPicker() const { return projectPicker_; }
    AgentPicker* agentPicker() const { return agentPicker_; }
    // The chosen agent's settings beside the project picker and after the agent picker.
    PendingSettingsMenus* leadingSettings() const { return leadingSettings_; }
    PendingSettingsMenus* trailingSettings() const { return trailingSettings_; }
    NewSessionLandingView* landing() const { return landingView_; }

    void chooseProject(const std::string& projectId);
    void chooseAgent(const std::string& agentId);
    // The card's send action.
    void submit();

signals:
    void titleChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyDefaults();
    void applyLandingRequest();
    void updateComposerRoot();
    void rememberAgent();
    bool draftIsEmpty() const;
    void renderPickers();
    void renderAgentNote();
    // Why the agent's models did not load, under the composer.
    void renderLoadError();

    UIContext& context_;
    LandingRequests& landing_;
    std::function<void(const std::string&)> onCreated_;
    Platform::UserDefaults& defaults_;
    QPointer<QObject> creationReceiver_;
    NewSessionScreenModel model_;
    std::unique_ptr<ComposerState> draft_;
    int landingToken_;
    QString title_;
    ProjectPicker* projectPicker_ = nullptr;
    AgentPicker* agentPicker_ = nullptr;
    PendingSettingsMenus* leadingSettings_ = nullptr;
    PendingSettingsMenus* trailingSettings_ = nullptr;
    ComposerCardView* card_ = nullptr;
    QLabel* agentNote_ = nullptr;
    QLabel* loadError_ = nullptr;
    NewSessionLandingView* landingView_ = nullptr;
};

} // namespace Ambrel::UI
