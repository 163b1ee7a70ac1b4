/*
 * Puts one pairing request on a card and sends the user's answer to the model. Changes run one
 * way: a handler alters `state_`, refresh() makes a view model from the role, the pairing and
 * `state_`, and display() writes it to the widgets. Allowing, denying and listing VMs run through
 * `context_.actions`, and their result callbacks go back through `state_` and refresh(). The
 * widgets have to be built before the first refresh(), because display() uses them without a
 * check.
 */
#include "Ambrel/UI/MenuBar/PairingRequestCard.hpp"

#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/BusyLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/ToggleSwitch.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/MenuBar/SASDigits.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

using VM = Execution::TartDesktopRuntime::VM;
using Outcome = ActionResult<std::optional<std::string>>;

// Runs on the model's strand. An answer that fails ends in the model's last error rather than
// throwing: that error, cleared first so that an older one is not taken for it.
asio::awaitable<std::optional<std::string>> failureOf(App::AppModel& model, asio::awaitable<void> answering)
{
    // A coroutine that returns an asio awaitable starts when it is awaited, not when it is called.
    // The clear therefore comes before the answer's own work, although the caller made `answering`
    // first.
    model.clearLastError();
    co_await std::move(answering);
    co_return model.lastError().get();
}

// There are two levels here. A run that ended with a value holds an optional message, and an empty
// one means success; only a run without a value falls back to its own error. A value holding
// "expired" gives "expired", and a value holding nullopt gives no error.
std::optional<std::string> failureOf(const Outcome& outcome)
{
    return outcome.value ? *outcome.value : outcome.error;
}

// A switch after its title; the switch carries the title for assistive technology.
QWidget* toggleRow(const QString& title, ToggleSwitch*& toggle)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = plainLabel({}, 12.5);
    label->setText(title);
    // `toggle` is an output parameter: the caller's member points to the new switch, while the row
    // owns it through the layout.
    toggle = new ToggleSwitch;
    toggle->setAccessibleName(title);
    label->setBuddy(toggle);
    layout->addWidget(label);
    layout->addStretch();
    layout->addWidget(toggle);
    return row;
}

} // namespace

// The role is read from the mirror once, here. render() later replaces the pairing but not the
// role, so a card keeps the role it was made with.
PairingRequestCard::PairingRequestCard(UIContext& context, AmbrelClient::Pairing pairing, QWidget* parent)
    : CardFrame(12, Palette::card, Palette::cardBorder, parent)
    , context_(context)
    , pairing_(std::move(pairing))
    , role_(context.mirror.state().mode.role())
{
    setObjectName(QStringLiteral("pairingRequestCard"));
    build();
    refresh();
}

void PairingRequestCard::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    symbol_ = new QLabel;
    markDecorative(symbol_);
    header->addWidget(symbol_);
    auto* who = new QVBoxLayout;
    who->setSpacing(1);
    // A long device name ends in "…" rather than at the card's edge.
    name_ = new ElidedLabel({}, Qt::ElideRight);
    name_->setFont(Theme::get().font(13, QFont::DemiBold));
    name_->setObjectName(QStringLiteral("requestName"));
    subtitle_ = plainLabel({}, 11.5);
    setInk(*subtitle_, Palette::secondary);
    who->addWidget(name_);
    who->addWidget(subtitle_);
    // Stretch 1 gives the two text lines the width that the symbol leaves over, which is what the
    // name is elided to.
    header->addLayout(who, 1);
    layout->addLayout(header);

    caption_ = plainLabel({}, 11.5);
    setInk(*caption_, Palette::secondary);
    layout->addWidget(caption_);
    digits_ = new SASDigits;
    layout->addWidget(digits_);

    accessNote_ = new WrapLabel;
    accessNote_->setObjectName(QStringLiteral("pairingAccessNote"));
    accessNote_->setFont(Theme::get().font(11));
    setInk(*accessNote_, Palette::secondary);
    layout->addWidget(accessNote_);

    options_ = buildOptions();
    layout->addWidget(options_);

    auto* buttons = new QHBoxLayout;
    deny_ = new QPushButton(QStringLiteral("Deny"));
    deny_->setObjectName(QStringLiteral("denyButton"));
    allow_ = new QPushButton;
    allow_->setObjectName(QStringLiteral("allowButton"));
    allow_->setDefault(true);
    buttons->addWidget(deny_);
    buttons->addStretch();
    buttons->addWidget(allow_);
    layout->addLayout(buttons);
    // Under the buttons whose answer failed.
    error_ = new WrapLabel;
    error_->setObjectName(QStringLiteral("pairingError"));
    error_->setFont(Theme::get().font(11.5));
    setInk(*error_, Palette::danger);
    error_->hide();
    layout->addWidget(error_);

    connect(deny_, &QPushButton::clicked, this, [this] { deny(); });
    connect(allow_, &QPushButton::clicked, this, [this] { allow(); });
}

// toggleRow() sets `fullAccess_` and `useVM_` through its reference parameter, so both rows must
// be made before the connections at the end.
QWidget* PairingRequestCard::buildOptions()
{
    auto* options = new QWidget;
    auto* layout = new QVBoxLayout(options);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(toggleRow(QStringLiteral("Full access"), fullAccess_));
    auto* note = new WrapLabel(QStringLiteral("Commands run as this Proxy account. Only approve Clients you trust."));
    note->setFont(Theme::get().font(11));
    setInk(*note, Palette::secondary);
    layout->addWidget(note);
    layout->addWidget(toggleRow(QStringLiteral("Use an existing VM"), useVM_));

    vmRow_ = new QWidget;
    auto* vmLayout = new QHBoxLayout(vmRow_);
    vmLayout->setContentsMargins(0, 0, 0, 0);
    auto* vmLabel = plainLabel({}, 12.5);
    vmLabel->setText(QStringLiteral("Running VM"));
    vmPicker_ = new QComboBox;
    vmPicker_->setObjectName(QStringLiteral("vmPicker"));
    vmPicker_->setAccessibleName(QStringLiteral("Running VM"));
    vmLabel->setBuddy(vmPicker_);
    vmLayout->addWidget(vmLabel);
    vmLayout->addWidget(vmPicker_, 1);
    layout->addWidget(vmRow_);

    workspaceRow_ = new QWidget;
    auto* workspaceLayout = new QHBoxLayout(workspaceRow_);
    workspaceLayout->setContentsMargins(0, 0, 0, 0);
    workspaceLayout->setSpacing(4);
    auto* folder = new QLabel;
    setSymbolPixmap(*folder, "folder", Palette::secondary, 12);
    markDecorative(folder);
    auto* workspace = plainLabel({}, 11);
    workspace->setText(QStringLiteral("Dedicated workspace \u00b7 No VM"));
    setInk(*workspace, Palette::secondary);
    workspaceLayout->addWidget(folder);
    workspaceLayout->addWidget(workspace, 1);
    layout->addWidget(workspaceRow_);

    connect(fullAccess_, &ToggleSwitch::toggled, this, [this](bool on) {
        state_.fullAccess = on;
        refresh();
    });
    connect(useVM_, &ToggleSwitch::toggled, this, [this](bool on) { setUseVM(on); });
    // QComboBox emits activated when the user picks an item, not when code changes the index, so
    // filling the list in display() does not write `vmName`. The name comes from the item's data
    // because the visible text is a label that may differ from it.
    connect(vmPicker_, &QComboBox::activated, this, [this](int index) {
        state_.vmName = vmPicker_->itemData(index).toString().toStdString();
        refresh();
    });
    return options;
}

void PairingRequestCard::refresh()
{
    display(PairingRequestCardViewModel::make(role_, pairing_, state_));
}

void PairingRequestCard::render(const AmbrelClient::Pairing& pairing)
{
    // `state_` is left alone, so switches the user has already set survive a newer record.
    pairing_ = pairing;
    refresh();
}

void PairingRequestCard::display(const PairingRequestCardViewModel& model)
{
    setSymbolPixmap(*symbol_, model.symbol, Palette::ink, 18);
    name_->setText(shownName(model.name));
    subtitle_->setText(shownLine(model.subtitle));
    caption_->setText(QString::fromStdString(model.caption));
    digits_->setCode(QString::fromStdString(model.code));
    setAccessibleName(QStringLiteral("Pairing request from ") + name_->text());

    accessNote_->setText(QString::fromStdString(model.accessNote));
    accessNote_->setVisible(!model.accessNote.empty());
    options_->setVisible(model.showsOptions);
    if (model.showsOptions) {
        // Without these blockers a changed switch would call its handler, and so refresh() and
        // display(), while this display() is still running. For `useVM_` it would also start
        // another VM listing. They last until the end of this block.
        const QSignalBlocker blockAccess(fullAccess_);
        const QSignalBlocker blockVM(useVM_);
        fullAccess_->setChecked(model.fullAccess);
        useVM_->setChecked(model.useVM);
        vmRow_->setVisible(model.useVM);
        workspaceRow_->setVisible(!model.useVM);
        const QSignalBlocker blockPicker(vmPicker_);
        // The list is rebuilt on each display, which loses the selection, so it is set again
        // below. `chosenVM` is an index into `vmChoices` and fits the picker because the items are
        // added in that same order.
        vmPicker_->clear();
        for (const auto& choice : model.vmChoices)
            vmPicker_->addItem(shownLine(choice.label), QString::fromStdString(choice.name));
        vmPicker_->setCurrentIndex(model.chosenVM ? static_cast<int>(*model.chosenVM) : 0);
    }

    // "&" in a button's text marks a shortcut letter; the label means the character.
    const QString label = plainActionText(model.allowLabel);
    showBusyLabel(*allow_, model.allowBusy, QStringLiteral("Allowing\u2026"));
    // While the approval runs, the button's text is left to showBusyLabel(); setting the label
    // here would replace the busy text. The accessible name takes the label as the model gives it,
    // without the escaping meant for the button's text.
    if (!model.allowBusy) {
        allow_->setText(label);
        allow_->setAccessibleName(QString::fromStdString(model.allowLabel));
    }
    allow_->setEnabled(model.allowEnabled);

    error_->setVisible(model.error.has_value());
    // With no error the text and the accessible name become empty as well, so the hidden line
    // holds no old message.
    error_->setText(shownLines(model.error.value_or(std::string())));
    error_->setAccessibleName(error_->text());
}

void PairingRequestCard::allow()
{
    // One approval runs at a time: a second press before the result arrives does nothing.
    if (state_.busy)
        return;
    state_.busy = true;
    state_.error.reset();
    refresh();
    // The choices are fixed here and copied into the task, so a switch moved while the approval
    // runs does not change what was approved.
    const PairingApproval approval = PairingRequestCardViewModel::approval(state_);
    // Emitted before the run starts, so the window has noted the id by the time the request
    // disappears from the model's state.
    emit allowing(pairing_.id);
    context_.actions.run<std::optional<std::string>>(
        "approvePairing", this,
        [pairing = pairing_, approval](App::AppModel& model) {
            return failureOf(model, model.approvePairing(pairing, approval.fullAccess, approval.vmName));
        },
        [this](Outcome outcome) {
            // Cleared on success and failure alike, so that Allow can be pressed again after an
            // error.
            state_.busy = false;
            state_.error = failureOf(outcome);
            refresh();
            if (state_.error)
                emit allowFailed(pairing_.id);
        });
}

void PairingRequestCard::deny()
{
    // Denying stays possible while an approval runs; each press asks again.
    state_.error.reset();
    refresh();
    // PairingWindow drops the id from its allowed ones on this signal, so the request's
    // disappearance then counts as a denial even if Allow was pressed earlier.
    emit denying(pairing_.id);
    context_.actions.run<std::optional<std::string>>(
        "declinePairing", this,
        [pairing = pairing_](App::AppModel& model) { return failureOf(model, model.declinePairing(pairing)); },
        [this](Outcome outcome) {
            // A cancelled run brings no answer, so `state_.error` keeps what it holds.
            if (outcome.cancelled)
                return;
            state_.error = failureOf(outcome);
            refresh();
        });
}

void PairingRequestCard::setUseVM(bool on)
{
    state_.useVM = on;
    // The first refresh shows the VM row at once with the VMs known so far; listVMs() refreshes
    // again when its result is in. Each switch to on asks for a new list.
    refresh();
    if (on)
        listVMs();
}

void PairingRequestCard::listVMs()
{
    context_.actions.run<std::vector<VM>>(
        "listVMs", this,
        [](App::AppModel&) -> asio::awaitable<std::vector<VM>> {
            // The runtime lives in this coroutine's frame, so it exists until the awaited listing
            // has ended. Returning the awaitable of `listVMs()` without awaiting it here would
            // destroy the runtime first.
            const Execution::TartDesktopRuntime runtime(Execution::TartDesktopRuntime::Setup::current());
            auto listing = runtime.listVMs();
            co_return co_await std::move(listing);
        },
        [this](ActionResult<std::vector<VM>> result) {
            // A listing that failed offers no VM; the model's error line is not for this.
            state_.vms = result.value.value_or(std::vector<VM>{});
            refresh();
        });
}

} // namespace Ambrel::UI
