#pragma once

#include "Ambrel/UIModels/Chat/PendingSettingsViewModel.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QToolButton;

namespace Platform {
class UserDefaults;
}

namespace Ambrel::UI {

class ModelSettingsMenu;
struct UIContext;

// One side of the settings of the agent chosen for a session not yet made. There is no session
// to change: a pick is only remembered for the agent here (or for this computer's Proxy) and
// the controls show it at once. While no model is known the trailing side offers "Load
// models"; it loads by itself once the agent is ready, and again whenever the agent, the Proxy
// pairing or the agent's readiness changes. GUI thread.
class PendingSettingsMenus : public QWidget {
    Q_OBJECT
public:
    using Side = SettingsSide;

    PendingSettingsMenus(UIContext& context, Platform::UserDefaults& defaults, Side side, QWidget* parent = nullptr);

    void setAgentId(const std::string& agentId);
    const PendingSettingsViewModel& shown() const { return shown_; }

    QToolButton* permissionsMenu() const { return permissions_; }
    QWidget* loadingIndicator() const { return loading_; }
    QToolButton* loadButton() const { return load_; }
    ModelSettingsMenu* modelMenu() const { return modelMenu_; }
    // The fast toggle and setting menus, in their order.
    std::vector<QWidget*> rows() const { return rows_; }
    // Why the last "Load models" failed, while it shows.
    std::optional<std::string> loadError() const { return shown_.loading ? shown_.loading->error : std::nullopt; }

signals:
    void loadErrorChanged();

private:
    void build();
    void refresh();
    void render(const PendingSettingsViewModel& model);
    void renderRows(const std::vector<PendingSettingsViewModel::Row>& rows);
    void loadIfReady();
    void loadModels();
    void load(bool refresh);
    void remember(const std::string& settingId, const std::string& value);
    void rememberEffort(const std::string& value);

    UIContext& context_;
    Platform::UserDefaults& defaults_;
    Side side_;
    std::string agentId_;
    std::vector<AmbrelProtocol::SessionSetting> settings_;
    PendingSettingsViewModel shown_;
    std::optional<std::string> loadKey_;

    QToolButton* permissions_ = nullptr;
    QWidget* loading_ = nullptr;
    QToolButton* load_ = nullptr;
    ModelSettingsMenu* modelMenu_ = nullptr;
    QHBoxLayout* rowLine_ = nullptr;
    std::vector<QWidget*> rows_;
};

} // namespace Ambrel::UI
