/*
 * Lets the user pick where one Client's commands run: in a workspace folder on this Proxy, or in a
 * Tart VM at a given path. What the user picks and types is held in `state_` and is not applied
 * until Bind is clicked. `refresh()` turns `state_` and the mirrored host into a view model for
 * `display()`, and runs after an edit, a finished action or a host change. Binding sets `busy`
 * around its work, whereas the workspace and removal actions go through `runAction()`, which
 * leaves that flag alone. Both report through `showOutcome()`.
 */
#include "Ambrel/UI/Settings/ExecutionBindingRow.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/Divider.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Settings/SettingsRowParts.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

using VM = Execution::TartDesktopRuntime::VM;

// A synchronous action as the awaitable the model's actions run.
asio::awaitable<std::string> sentenceOf(std::function<std::string()> action)
{
    // `action` is a by-value parameter, so it lives in the coroutine frame together with its
    // captures. An `asio::awaitable` starts suspended: the action runs when the model's side
    // awaits it, not when `sentenceOf()` is called.
    co_return action();
}

} // namespace

ExecutionBindingRow::ExecutionBindingRow(UIContext& context, std::string deviceID, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , deviceID_(std::move(deviceID))
{
    setObjectName(QStringLiteral("executionBindingRow"));
    // Must precede the watch, whose callback reaches `display()` and the widgets created here.
    build();
    context_.mirror.watch({ModelField::Host}, this, [this](const ModelState&) { refresh(); });
}

void ExecutionBindingRow::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(plainLabel(QStringLiteral("Model Execution Environment"), 13, QFont::DemiBold));

    // This box and the `useWorkspace_` button below are alternatives: `display()` shows the box
    // when there is a workspace path and the button when there is none.
    workspaceBox_ = new QWidget;
    auto* workspace = new QVBoxLayout(workspaceBox_);
    workspace->setContentsMargins(0, 0, 0, 0);
    workspace->setSpacing(6);
    auto* heading = new QHBoxLayout;
    auto* folder = new QLabel;
    setSymbolPixmap(*folder, "folder", Palette::ink, 14);
    markDecorative(folder);
    heading->addWidget(folder);
    heading->addWidget(plainLabel(QStringLiteral("Proxy Workspace \u00b7 No VM required"), 12.5), 1);
    workspace->addLayout(heading);
    workspacePath_ = plainLabel({}, 11);
    workspacePath_->setObjectName(QStringLiteral("workspacePath"));
    workspacePath_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    workspace->addWidget(workspacePath_);
    workspace->addWidget(captionLabel(QStringLiteral(
        "Commands run as the current Proxy account. Workspace paths prevent accidental mixing, but shell commands "
        "are not sandboxed and can access other files allowed by this account.")));
    disableWorkspace_ = new QPushButton(QStringLiteral("Disable Proxy Workspace"));
    workspace->addWidget(disableWorkspace_, 0, Qt::AlignLeft);
    layout->addWidget(workspaceBox_);
    useWorkspace_ = new QPushButton(QStringLiteral("Use Dedicated Proxy Workspace (No VM)"));
    layout->addWidget(useWorkspace_, 0, Qt::AlignLeft);

    layout->addWidget(divider());
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("executionVMPicker"));
    layout->addWidget(labelled(QStringLiteral("Execution VM (Optional)"), picker_));
    root_ = new QLineEdit;
    root_->setObjectName(QStringLiteral("vmWorkspace"));
    layout->addWidget(labelled(QStringLiteral("Workspace inside the VM"), root_));
    layout->addWidget(captionLabel(QStringLiteral(
        "Start your selected VM in Tart before binding it. Only one VM may run at a time. Copilot commands, files "
        "and processes run inside this VM. Each project uses its own subfolder. If the VM disconnects, start a new "
        "session; old commands are never replayed.")));

    auto* buttons = new QHBoxLayout;
    // Created without text because the label comes from the view model in `display()`.
    bind_ = new QPushButton;
    bind_->setObjectName(QStringLiteral("bindExecutionVM"));
    remove_ = new QPushButton(QStringLiteral("Remove Binding"));
    refresh_ = new QPushButton(QStringLiteral("Refresh"));
    progress_ = busyIndicator();
    buttons->addWidget(bind_);
    buttons->addWidget(remove_);
    buttons->addWidget(refresh_);
    buttons->addWidget(progress_);
    buttons->addStretch();
    layout->addLayout(buttons);
    message_ = captionLabel({}, true);
    message_->setObjectName(QStringLiteral("executionMessage"));
    layout->addWidget(message_);

    // Enabling the workspace passes through a confirmation; disabling it and removing a binding
    // run straight from the click.
    connect(useWorkspace_, &QPushButton::clicked, this, [this] { confirmWorkspace(); });
    connect(disableWorkspace_, &QPushButton::clicked, this, [this] {
        // The id is copied into the action, which runs on the model's side and so does not have to
        // reach back into this widget.
        runAction("disableProxyWorkspace",
            [id = deviceID_](App::AppModel& model) { return disableProxyWorkspace(model.host(), id); });
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        runAction("removeExecutionVM",
            [id = deviceID_](App::AppModel& model) { return removeExecutionVM(model.host(), id); });
    });
    connect(refresh_, &QPushButton::clicked, this, [this] { loadVMs(); });
    connect(bind_, &QPushButton::clicked, this, [this] { bind(); });
    // `activated` fires for the user's choice only, so `fillVMPicker()` cannot overwrite
    // `selected`. The choice is merely remembered here; `bind()` sends it.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        state_.selected = pickerValue(*picker_, index);
        refresh();
    });
    // `textEdited` is not emitted by `setText()`. With `textChanged`, the `setText()` in
    // `display()` would come back here and start another refresh in the middle of the first.
    connect(root_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_.root = text.toStdString();
        refresh();
    });
}

void ExecutionBindingRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // `load()` gets `state_` to fill before anything is drawn, and its result decides whether the
    // VMs are listed. The `refresh()` below runs in both cases, so the row does not wait for the
    // list; the listing's callback refreshes once more.
    if (ExecutionBindingRowViewModel::load(context_.mirror.state().host, deviceID_, state_))
        loadVMs();
    refresh();
}

void ExecutionBindingRow::refresh()
{
    display(ExecutionBindingRowViewModel::make(context_.mirror.state().host, deviceID_, state_));
}

void ExecutionBindingRow::display(const ExecutionBindingRowViewModel& model)
{
    // Exactly one of the two is visible, as both tests read the same optional.
    workspaceBox_->setVisible(model.workspacePath.has_value());
    useWorkspace_->setVisible(!model.workspacePath);
    // Without a path the label keeps its old text, which is out of sight because its box is
    // hidden.
    if (model.workspacePath)
        workspacePath_->setText(shownName(*model.workspacePath));
    disableWorkspace_->setEnabled(model.buttonsEnabled);
    useWorkspace_->setEnabled(model.buttonsEnabled);

    fillVMPicker(*picker_, model.options, model.selectedIndex);
    // Written only when it differs, because `setText()` moves the cursor to the end. Typing "x"
    // into the middle of "/work" stores the new text in `state_.root` and refreshes; when the
    // model carries that same text back, the field is left alone and the cursor stays put.
    if (root_->text().toStdString() != model.root)
        root_->setText(QString::fromStdString(model.root));
    bind_->setText(QString::fromStdString(model.bindLabel));
    bind_->setEnabled(model.bindEnabled);
    remove_->setVisible(model.showsRemove);
    remove_->setEnabled(model.buttonsEnabled);
    refresh_->setEnabled(model.buttonsEnabled);
    progress_->setVisible(model.showsProgress);
    message_->setVisible(model.message.has_value());
    message_->setText(shownLines(model.message.value_or("")));
}

// Called on showing and by the Refresh button. It neither checks nor sets `busy`, so a listing can
// overlap a binding, and the later of the two callbacks decides the message.
void ExecutionBindingRow::loadVMs()
{
    context_.actions.run<std::vector<VM>>(
        "listVMs", this, [](App::AppModel& model) { return listLocalVMs(model.tartSetup()); },
        [this](ActionResult<std::vector<VM>> result) {
            // A failed listing keeps the previous list.
            if (result.value) {
                // The list is moved first, so the message has to be computed from `state_.vms`;
                // `result.value` has been moved from by then. The new message also replaces the
                // outcome of an earlier action.
                state_.vms = std::move(*result.value);
                state_.message = ExecutionBindingRowViewModel::listingMessage(state_.vms);
            } else {
                state_.message = result.error;
            }
            refresh();
        });
}

void ExecutionBindingRow::bind()
{
    // A second click while a binding runs is dropped here. Setting the flag before `refresh()`
    // lets the view model show the row as busy at once.
    if (state_.busy)
        return;
    state_.busy = true;
    state_.message.reset();
    refresh();
    context_.actions.run<std::string>(
        "bindExecutionVM", this,
        [id = deviceID_, vm = state_.selected, root = state_.root](App::AppModel& model) {
            // The VM and the folder are the copies captured at the click, so editing the fields
            // during the check does not change what gets bound.
            return bindExecutionVM(model.host(), model.tartSetup(), id, vm, root);
        },
        [this](ActionResult<std::string> result) {
            // Has to come before `showOutcome()`, which refreshes: the other way round, the row
            // would be drawn as busy and stay so until the next refresh.
            state_.busy = false;
            showOutcome(result.value, result.error);
        });
}

// Opening the dialog changes nothing in the model. The action hangs on the enable button alone;
// Cancel has no handler here.
void ExecutionBindingRow::confirmWorkspace()
{
    auto* dialog = new AlertBox(QStringLiteral("Run project commands on this Proxy Mac?"),
        QStringLiteral(
            "This Client gets its own project directories, but not a VM or OS sandbox. Commands and dependency "
            "scripts run with this Proxy account's file and network permissions. Do not grant this mode to "
            "untrusted users. Existing sessions keep their original target and cannot switch environments."),
        this);
    dialog->setSymbol("exclamationmark.triangle.fill", Palette::warning);
    // Return answers nothing: only a click enables the workspace.
    auto* enable = dialog->addButton(QStringLiteral("Enable Current-Account Workspace"), AlertBox::Role::Action);
    dialog->addButton(QStringLiteral("Cancel"), AlertBox::Role::Cancel);
    connect(enable, &QPushButton::clicked, this, [this] {
        runAction("enableProxyWorkspace", [id = deviceID_](App::AppModel& model) {
            return enableProxyWorkspace(model.host(), model.dataRoot(), id);
        });
    });
    dialog->openModal({});
}

// Adapts a plain function to the awaitable that `context_.actions` expects. `what` names the
// action for that call, and the returned sentence or the error ends up in `showOutcome()`.
void ExecutionBindingRow::runAction(std::string what, std::function<std::string(App::AppModel&)> action)
{
    context_.actions.run<std::string>(
        std::move(what), this,
        [action = std::move(action)](App::AppModel& model) {
            // The inner lambda takes its own copy of `action`, which then moves into the coroutine
            // frame and does not depend on the outer lambda's lifetime. `model` is held by
            // reference and must outlive the run.
            return sentenceOf([&model, action] { return action(model); });
        },
        [this](ActionResult<std::string> result) { showOutcome(result.value, result.error); });
}

void ExecutionBindingRow::showOutcome(const std::optional<std::string>& value, const std::optional<std::string>& error)
{
    // A value wins over an error. With neither, the message becomes empty and `display()` hides
    // its label, so an older sentence does not linger.
    state_.message = value ? value : error;
    refresh();
}

} // namespace Ambrel::UI
