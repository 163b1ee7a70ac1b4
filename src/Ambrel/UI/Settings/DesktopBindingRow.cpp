/*
 * Builds the row that ties one device's remote desktop to this computer or to a Tart VM, and runs
 * the commands for the bound VM. Work goes through `context_.actions`, whose callbacks write the
 * outcome into `state_` and call `refresh()`. That method combines `state_` with the mirrored host
 * into a view model, and `display()` copies it into the widgets. A change of the host in the
 * mirror takes the same path, so the widgets are not a source of truth. `busy` covers the three
 * buttons' actions, but not the listing on show or a choice in the picker.
 */
#include "Ambrel/UI/Settings/DesktopBindingRow.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Settings/SettingsRowParts.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

using VM = Execution::TartDesktopRuntime::VM;

// The id and the VM name are taken by value because a coroutine keeps its parameters in its own
// frame. References to the calling lambda's captures could dangle by the time the body runs.
// `model` is a reference and has to outlive the awaitable.
asio::awaitable<DesktopSelection> choiceOf(App::AppModel& model, std::string deviceID, std::string vm)
{
    co_return selectDesktopVM(model.host(), deviceID, vm);
}

} // namespace

DesktopBindingRow::DesktopBindingRow(UIContext& context, std::string deviceID, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , deviceID_(std::move(deviceID))
{
    setObjectName(QStringLiteral("desktopBindingRow"));
    // `build()` comes before the watch because `refresh()` writes to widgets that are null until
    // then.
    build();
    context_.mirror.watch({ModelField::Host}, this, [this](const ModelState&) { refresh(); });
}

void DesktopBindingRow::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("desktopVMPicker"));
    layout->addWidget(labelled(QStringLiteral("Remote Desktop"), picker_));

    vmBox_ = new QWidget;
    auto* vm = new QVBoxLayout(vmBox_);
    vm->setContentsMargins(0, 0, 0, 0);
    vm->setSpacing(8);
    // Nothing starts the VM for the guest link, so the user has to.
    vm->addWidget(captionLabel(QStringLiteral("Start this VM in Tart before opening its desktop. Screen, mouse and "
                                              "keyboard stay inside it. Applications and sign-ins are preserved.")));
    auto* vmButtons = new QHBoxLayout;
    install_ = new QPushButton(QStringLiteral("Install Desktop Component"));
    shutDown_ = new QPushButton(QStringLiteral("Shut Down VM"));
    vmButtons->addWidget(install_);
    vmButtons->addWidget(shutDown_);
    vmButtons->addStretch();
    vm->addLayout(vmButtons);
    layout->addWidget(vmBox_);

    auto* buttons = new QHBoxLayout;
    refresh_ = new QPushButton(QStringLiteral("Refresh VM List"));
    progress_ = busyIndicator();
    buttons->addWidget(refresh_);
    buttons->addWidget(progress_);
    buttons->addStretch();
    layout->addLayout(buttons);
    message_ = captionLabel({}, true);
    message_->setObjectName(QStringLiteral("desktopMessage"));
    layout->addWidget(message_);

    // `activated` reports a choice by the user, not an index set by code. Filling the picker in
    // `display()` therefore does not store a binding; `currentIndexChanged` here would.
    connect(picker_, &QComboBox::activated, this, [this](int index) { choose(pickerValue(*picker_, index)); });
    connect(install_, &QPushButton::clicked, this, [this] { run(DesktopRowAction::InstallComponent); });
    connect(shutDown_, &QPushButton::clicked, this, [this] { run(DesktopRowAction::ShutDown); });
    connect(refresh_, &QPushButton::clicked, this, [this] { run(DesktopRowAction::RefreshVMs); });
}

void DesktopBindingRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadVMs();
}

// Callbacks change `state_` first and then call this, so a change to `state_` without a refresh
// stays invisible.
void DesktopBindingRow::refresh()
{
    display(DesktopBindingRowViewModel::make(context_.mirror.state().host, deviceID_, state_));
}

void DesktopBindingRow::display(const DesktopBindingRowViewModel& model)
{
    fillVMPicker(*picker_, model.options, model.selectedIndex);
    picker_->setEnabled(model.enabled);
    vmBox_->setVisible(model.boundVM.has_value());
    // Without a bound VM this becomes an empty string while `vmBox_` hides the two buttons that
    // act on it.
    boundVM_ = model.boundVM.value_or("");
    install_->setEnabled(model.enabled);
    shutDown_->setEnabled(model.enabled);
    refresh_->setEnabled(model.enabled);
    progress_->setVisible(model.showsProgress);
    message_->setVisible(model.message.has_value());
    message_->setText(shownLines(model.message.value_or("")));
}

void DesktopBindingRow::loadVMs()
{
    // Not a button's action: `busy` stays as it is.
    context_.actions.run<std::vector<VM>>(
        "listVMs", this, [](App::AppModel& model) { return listLocalVMs(model.tartSetup()); },
        [this](ActionResult<std::vector<VM>> result) {
            // A failed listing keeps the earlier VMs and shows the error; a successful one leaves
            // the current message in place.
            if (result.value)
                state_.vms = std::move(*result.value);
            else
                state_.message = result.error;
            refresh();
        });
}

void DesktopBindingRow::choose(const std::string& vm)
{
    context_.actions.run<DesktopSelection>(
        "selectDesktopVM", this,
        [id = deviceID_, vm](App::AppModel& model) { return choiceOf(model, id, vm); },
        [this](ActionResult<DesktopSelection> result) {
            // A refusal puts its explanation in the message, and a stored choice clears whatever
            // an earlier action left there.
            if (result.value == DesktopSelection::Refused)
                state_.message = std::string(vmAssignedToOtherDevice);
            else if (result.value == DesktopSelection::Stored)
                state_.message.reset();
            // A refused choice shows the stored binding again.
            refresh();
        });
}

void DesktopBindingRow::run(DesktopRowAction action)
{
    // One button action at a time: a second click returns here until the callback clears `busy`.
    // The flag is set before `refresh()`, so the view model already sees it when the row is
    // redrawn.
    if (state_.busy)
        return;
    state_.busy = true;
    state_.message.reset();
    refresh();
    context_.actions.run<DesktopRowOutcome>(
        "desktopRowAction", this,
        [action, id = deviceID_, vm = boundVM_](App::AppModel& model) {
            // The lambda holds copies of the id and of `boundVM_` from the moment of the click. If
            // the host changes meanwhile and `display()` rewrites `boundVM_`, the running action
            // keeps its target.
            return runDesktopRowAction(model, action, id, vm);
        },
        [this](ActionResult<DesktopRowOutcome> result) {
            // Cleared ahead of both branches, so a failed action frees the buttons too.
            state_.busy = false;
            if (result.value) {
                // An outcome replaces both the list and the message, and an outcome without a
                // message clears the old one. An error keeps the list.
                state_.vms = std::move(result.value->vms);
                state_.message = std::move(result.value->message);
            } else {
                state_.message = result.error;
            }
            refresh();
        });
}

} // namespace Ambrel::UI
