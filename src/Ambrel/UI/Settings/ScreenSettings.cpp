/*
 * Builds the page from two permission rows and a section for a remote display, then keeps it in
 * step with the model. Data comes in through the mirror: a change in a watched field yields a
 * state, a view model is made from it, and render writes that into the widgets. User actions go
 * the other way, as named calls posted through the context's actions, and the handlers here don't
 * write a result into the widgets themselves.
 */
#include "Ambrel/UI/Settings/ScreenSettings.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/UI/Kit/DesignToggle.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Settings/PermissionRow.hpp"
#include "Ambrel/UI/Settings/SettingsRowParts.hpp"
#include "Ambrel/UI/Settings/SettingsSection.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Settings/ScreenSettingsViewModel.hpp"

#include <QVBoxLayout>

namespace Ambrel::UI {

ScreenSettings::ScreenSettings(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("screenSettings"));
    setAccessibleName(QStringLiteral("Screen & Control"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* permissions = new SettingsSection(
        QStringLiteral("System Permissions"), QStringLiteral("Ambrel checks again whenever you come back to it."));
    // Both rows get the same callback, so a check asked for in either one posts the same refresh.
    screen_ = new PermissionRow([this] { checkAgain(); });
    screen_->setObjectName(QStringLiteral("screenRecording"));
    permissions->rows()->addWidget(screen_);
    control_ = new PermissionRow([this] { checkAgain(); });
    control_->setObjectName(QStringLiteral("accessibility"));
    permissions->rows()->addWidget(control_);
    column->addWidget(permissions);

    auto* unattended = new SettingsSection(QStringLiteral("Unattended Desktop"));
    unattended->setObjectName(QStringLiteral("unattendedDesktop"));
    // Kept as a plain widget because render needs it only to show or hide the whole section.
    unattended_ = unattended;
    managed_ = new DesignToggle(QStringLiteral("Automatically keep a remote display available"));
    managed_->setObjectName(QStringLiteral("managedRemoteDisplay"));
    // The wanted state is captured by value, so the posted call doesn't depend on this handler's
    // frame.
    connect(managed_, &DesignToggle::toggled, this, [this](bool on) {
        context_.actions.post(
            "setManagedRemoteDisplay", [on](App::AppModel& model) { model.host().setManagedRemoteDisplay(on); });
    });
    unattended->rows()->addWidget(managed_);
    status_ = captionLabel();
    status_->setObjectName(QStringLiteral("remoteDisplayStatus"));
    unattended->rows()->addWidget(status_);
    unattended->rows()->addWidget(captionLabel(QStringLiteral(
        "If no physical display is awake, the user service ambrel-display keeps a private X display available for "
        "this login. It stays running when Proxy quits, crashes or updates, so the desktop does not lose its last "
        "display. It never unlocks the session, mirrors a display or grants control permissions. Turning this off "
        "stops the service and removes its display; windows may move and the session may lock if no other display "
        "is available.")));
    column->addWidget(unattended);
    // The stretch takes the spare height, which keeps the sections at the top at their own size.
    column->addStretch();

    // This has to follow the creation of the widgets, because render dereferences all of them and
    // the pointers have no default value. A change in any of these fields leads to a full render,
    // so one that render needs but that is absent from this list would not update the page.
    context_.mirror.watch({ModelField::ScreenPermission, ModelField::AccessibilityPermission, ModelField::Mode,
                              ModelField::Host, ModelField::RemoteDisplayStatus},
        this, [this](const ModelState& state) { render(ScreenSettingsViewModel::make(state)); });
}

void ScreenSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A permission can be changed in the system's own settings while the page is hidden, so
    // showing it asks again.
    checkAgain();
}

void ScreenSettings::render(const ScreenSettingsViewModel& model)
{
    screen_->render(model.screen);
    control_->render(model.control);
    // The rows inside are still updated while the section is hidden, so they are current when it
    // appears.
    unattended_->setVisible(model.showsUnattendedDesktop);
    managed_->setOn(model.managedRemoteDisplay);
    status_->setText(QString::fromStdString(model.remoteDisplayStatus));
}

// Only posts the request and returns nothing; changed permissions reach the rows through the watch
// set up in the constructor.
void ScreenSettings::checkAgain()
{
    context_.actions.post("refreshPermissions", [](App::AppModel& model) { model.refreshPermissions(); });
}

} // namespace Ambrel::UI
