#pragma once

#include "Ambrel/UIModels/Settings/ScreenSettingsViewModel.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace Ambrel::UI {

class WrapLabel;

// One capability a paired device needs of this computer: granted in green, or what is missing
// in orange with "Check Again".
class PermissionRow : public QWidget {
    Q_OBJECT
public:
    PermissionRow(std::function<void()> checkAgain, QWidget* parent = nullptr);

    void render(const ScreenSettingsViewModel::Permission& model);

private:
    void refreshIcon();

    std::optional<ScreenSettingsViewModel::Permission> shown_;
    QLabel* icon_;
    QLabel* title_;
    WrapLabel* detail_;
    WrapLabel* missing_;
    QLabel* granted_;
    QPushButton* checkAgain_;
};

} // namespace Ambrel::UI
