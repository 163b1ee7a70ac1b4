#pragma once

#include <QWidget>

class QLabel;

namespace Ambrel::UI {

class DesignToggle;
class PermissionRow;
class WrapLabel;
struct ScreenSettingsViewModel;
struct UIContext;

// The Screen & Control page: whether a paired device can capture this computer's display and
// drive its input, and on a Proxy the switch of the managed remote display with its status.
class ScreenSettings : public QWidget {
    Q_OBJECT
public:
    explicit ScreenSettings(UIContext& context, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render(const ScreenSettingsViewModel& model);
    void checkAgain();

    UIContext& context_;
    PermissionRow* screen_;
    PermissionRow* control_;
    QWidget* unattended_;
    DesignToggle* managed_;
    WrapLabel* status_;
};

} // namespace Ambrel::UI
