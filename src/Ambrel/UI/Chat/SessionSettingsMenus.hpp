#pragma once

#include "Ambrel/UIModels/Chat/SessionSettingsChanges.hpp"
#include "Ambrel/UIModels/Chat/SessionSettingsViewModel.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

class ChatScreenView;
class ContextGauge;
class FastModeButton;
class ModelSettingsMenu;
class SettingMenuButton;
struct UIContext;

// One side of an open session's settings beside the composer: the permission mode on the
// leading side; the model and effort, a lone effort, fast mode and the context ring on the
// trailing side. A choice goes to the session (or, for a Client working through a Proxy, to
// the Proxy) at once and is remembered when it is taken; a failure goes to `onError`. The
// controls show the summary they are given and change only when a new one comes. GUI thread.
class SessionSettingsMenus : public QWidget {
    Q_OBJECT
public:
    using Side = SettingsSide;
    using ErrorHandler = std::function<void(const std::string& message)>;

    SessionSettingsMenus(UIContext& context, Side side, Platform::UserDefaults& defaults, ErrorHandler onError,
        QWidget* parent = nullptr);
    // The same over another way to the session; `port` outlives the view.
    SessionSettingsMenus(UIContext& context, Side side, SessionSettingsPort& port, Platform::UserDefaults& defaults,
        ErrorHandler onError, QWidget* parent = nullptr);
    ~SessionSettingsMenus() override;

    void setSummary(const AmbrelProtocol::SessionSummary& summary);
    const SessionSettingsViewModel& shown() const { return shown_; }

    SettingMenuButton* modeMenu() const { return mode_; }
    SettingMenuButton* fallbackModeMenu() const { return fallbackMode_; }
    ModelSettingsMenu* modelMenu() const { return modelMenu_; }
    SettingMenuButton* fallbackModelMenu() const { return fallbackModel_; }
    SettingMenuButton* effortMenu() const { return effort_; }
    FastModeButton* fastButton() const { return fast_; }
    ContextGauge* gauge() const { return gauge_; }

private:
    void build();
    void render(const SessionSettingsViewModel& model);
    SessionSettingsChanges::Target target() const;
    void apply(const std::string& settingId, const std::string& value);
    void applyEffort(const std::string& value);

    UIContext& context_;
    Side side_;
    std::unique_ptr<SessionSettingsPort> ownPort_;
    SessionSettingsChanges changes_;
    AmbrelProtocol::SessionSummary summary_;
    SessionSettingsViewModel shown_;

    SettingMenuButton* mode_ = nullptr;
    SettingMenuButton* fallbackMode_ = nullptr;
    ModelSettingsMenu* modelMenu_ = nullptr;
    SettingMenuButton* fallbackModel_ = nullptr;
    SettingMenuButton* effort_ = nullptr;
    FastModeButton* fast_ = nullptr;
    ContextGauge* gauge_ = nullptr;
};

// Puts the two sides of the session's settings into the chat screen's composer slots. They
// follow the screen's summary and show a failed change in its error line.
void placeSessionSettings(ChatScreenView& screen, UIContext& context, Platform::UserDefaults& defaults);

} // namespace Ambrel::UI
