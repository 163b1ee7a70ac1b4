#pragma once

#include "Ambrel/UIModels/Chat/SessionSettingsViewModel.hpp"

#include <QPointer>
#include <QToolButton>

#include <functional>
#include <string>

class QActionGroup;
class QMenu;

namespace Ambrel::UI {

// One setting as a flat button reading its current value (after an optional symbol), whose
// menu lists the options under the setting's name, the current one checked. A pick goes to
// `onSelect`; the button shows the new value once the owner renders it. GUI thread.
class SettingMenuButton : public QToolButton {
    Q_OBJECT
public:
    using Select = std::function<void(const std::string& id)>;

    explicit SettingMenuButton(Select onSelect, QWidget* parent = nullptr);

    void render(const SettingMenuButtonModel& model);
    void setOnSelect(Select onSelect) { onSelect_ = std::move(onSelect); }
    const SettingMenuButtonModel& shown() const { return shown_; }
    QMenu* menu() const { return menu_; }

private:
    void fillMenu();
    void restoreChecks();
    void renderIcon();

    Select onSelect_;
    SettingMenuButtonModel shown_;
    bool rendered_ = false;
    QMenu* menu_;
    QPointer<QActionGroup> group_;
};

// The fast-mode toggle: the bolt, with "Fast" in orange while on. A click goes to `onToggle`
// with the value to send. GUI thread.
class FastModeButton : public QToolButton {
    Q_OBJECT
public:
    explicit FastModeButton(std::function<void(const std::string& nextValue)> onToggle, QWidget* parent = nullptr);

    void render(const FastToggleModel& model);
    const FastToggleModel& shown() const { return shown_; }

private:
    void renderIcon();

    std::function<void(const std::string&)> onToggle_;
    FastToggleModel shown_;
};

} // namespace Ambrel::UI
