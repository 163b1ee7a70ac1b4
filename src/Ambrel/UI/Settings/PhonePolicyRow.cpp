/*
 * Shows one paired device and sends the user's choices for it to the model. Data comes in by two
 * paths, a change of the mirrored Host or Mode state and a newer pairing given to render(); both
 * end in refresh(), which makes a view model and hands it to display(). The policy controls go the
 * other way: their handlers post actions to the model and leave the labels alone, so the row's
 * texts follow once the mirror reports the change. The open states of the two disclosure groups
 * live in the widgets and are not part of the view model.
 */
#include "Ambrel/UI/Settings/PhonePolicyRow.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/DesignToggle.hpp"
#include "Ambrel/UI/Kit/Divider.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Settings/DesktopBindingRow.hpp"
#include "Ambrel/UI/Settings/ExecutionBindingRow.hpp"
#include "Ambrel/UI/Settings/SettingsRowParts.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

using AmbrelProtocol::AccessLevel;

// Makes a checkable arrow button with no parent yet; adding it to a layout that belongs to a
// widget gives it one. Empty text gives an arrow alone. The arrow follows the toggled signal, so
// code that blocks the button's signals has to turn the arrow itself, as setExpanded() does.
QToolButton* disclosureButton(const QString& text)
{
    auto* button = new QToolButton;
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setArrowType(Qt::RightArrow);
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    // "&" in a button's text marks a shortcut letter; here it means the character.
    button->setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Takes the text before the doubling: the button holds "Permissions && Environment", a screen
    // reader gets "Permissions & Environment".
    button->setAccessibleName(text);
    QObject::connect(button, &QToolButton::toggled, button,
        [button](bool open) { button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); });
    return button;
}

} // namespace

PhonePolicyRow::PhonePolicyRow(UIContext& context, AmbrelClient::Pairing pairing, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , pairing_(std::move(pairing))
{
    setObjectName(QStringLiteral("phonePolicyRow"));
    build();
    // Watched after build(), because refresh() writes into the widgets made there. Host and Mode
    // are the two parts of the state that refresh() reads; if it comes to use another field, that
    // field must be listed here too.
    context_.mirror.watch({ModelField::Host, ModelField::Mode}, this, [this](const ModelState&) { refresh(); });
}

void PhonePolicyRow::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(10);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // Without text the button has nothing to announce, so display() gives it an accessible name
    // with the device's name in it.
    disclosure_ = disclosureButton({});
    disclosure_->setObjectName(QStringLiteral("rowDisclosure"));
    line->addWidget(disclosure_);
    symbol_ = new QLabel;
    markDecorative(symbol_);
    line->addWidget(symbol_);
    auto* who = new QVBoxLayout;
    who->setSpacing(1);
    name_ = new ElidedLabel({}, Qt::ElideRight);
    name_->setFont(Theme::get().font(13, QFont::DemiBold));
    name_->setObjectName(QStringLiteral("deviceName"));
    status_ = plainLabel({}, 11);
    status_->setObjectName(QStringLiteral("deviceStatus"));
    who->addWidget(name_);
    who->addWidget(status_);
    // The stretch gives the spare width to the name and status, which keeps the access title at
    // the far end of the line.
    line->addLayout(who, 1);
    access_ = plainLabel({}, 11);
    access_->setObjectName(QStringLiteral("deviceAccess"));
    setInk(*access_, Palette::secondary);
    line->addWidget(access_);
    layout->addLayout(line);

    details_ = buildDetails();
    // Matches the initial expanded_ = false and the unchecked arrow button.
    details_->setVisible(false);
    layout->addWidget(details_);
    connect(disclosure_, &QToolButton::toggled, this, [this](bool open) { setExpanded(open); });
}

QWidget* PhonePolicyRow::buildDetails()
{
    auto* details = new QWidget;
    auto* layout = new QVBoxLayout(details);
    layout->setContentsMargins(28, 0, 0, 0);
    layout->setSpacing(8);

    // The code's own name says what it is; the heading would only repeat it.
    auto* heading = plainLabel(QStringLiteral("Safety code"), 12.5, QFont::Medium);
    markDecorative(heading);
    layout->addWidget(heading);
    safetyHint_ = captionLabel();
    layout->addWidget(safetyHint_);
    safetyCode_ = plainLabel({}, 15);
    safetyCode_->setObjectName(QStringLiteral("safetyCode"));
    QFont mono = Theme::get().mono();
    mono.setWeight(QFont::DemiBold);
    mono.setPointSizeF(15);
    safetyCode_->setFont(mono);
    // Lets the code be selected and copied with the mouse or the keyboard, though it is a label.
    safetyCode_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(safetyCode_);
    layout->addWidget(divider());

    accessPicker_ = new QComboBox;
    accessPicker_->setObjectName(QStringLiteral("defaultAccess"));
    // Each item carries its level's integer value as data. The handler below and display() both go
    // by that value, not by the item's position, so the order of the list is free to change.
    for (const AccessLevel level : AmbrelProtocol::allAccessLevels)
        accessPicker_->addItem(QString::fromStdString(accessLevelTitle(level)), static_cast<int>(level));
    layout->addWidget(labelled(QStringLiteral("Default Access"), accessPicker_));

    environment_ = new QWidget;
    auto* environment = new QHBoxLayout(environment_);
    environment->setContentsMargins(0, 0, 0, 0);
    environment->setSpacing(6);
    environmentSymbol_ = new QLabel;
    markDecorative(environmentSymbol_);
    environmentText_ = plainLabel({}, 11);
    environmentText_->setObjectName(QStringLiteral("executionEnvironment"));
    setInk(*environmentText_, Palette::secondary);
    environment->addWidget(environmentSymbol_);
    environment->addWidget(environmentText_, 1);
    layout->addWidget(environment_);

    advancedToggle_ = disclosureButton(QStringLiteral("Advanced Permissions & Environment"));
    advancedToggle_->setObjectName(QStringLiteral("advancedDisclosure"));
    layout->addWidget(advancedToggle_, 0, Qt::AlignLeft);
    advanced_ = buildAdvanced();
    advanced_->setVisible(false);
    layout->addWidget(advanced_);

    auto* buttons = new QHBoxLayout;
    auto* unpair = new QPushButton(QStringLiteral("Unpair"));
    auto* revoke = new QPushButton(QStringLiteral("Revoke This Device"));
    setInk(*revoke, Palette::danger);
    buttons->addWidget(unpair);
    buttons->addWidget(revoke);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Qt emits activated when the user picks an item, not when code calls setCurrentIndex(), so
    // display() can move the picker without posting a write. The id and level are copied into the
    // action because it may run after this handler has returned.
    connect(accessPicker_, &QComboBox::activated, this, [this](int index) {
        const auto level = static_cast<AccessLevel>(accessPicker_->itemData(index).toInt());
        context_.actions.post("setAccess", [id = pairing_.iosDeviceId, level](App::AppModel& model) {
            model.host().setAccess(id, std::nullopt, level);
        });
    });
    connect(advancedToggle_, &QToolButton::toggled, this, [this](bool open) { setAdvancedOpen(open); });
    // Neither asks first, and both run on after the page closes.
    connect(unpair, &QPushButton::clicked, this, [this] {
        // The action holds its own copy of the pairing and has no completion handler, so it needs
        // nothing from this row, which may be gone before it ends.
        context_.actions.run<void>("removePairing", nullptr,
            [pairing = pairing_](App::AppModel& model) { return model.removePairing(pairing); });
    });
    connect(revoke, &QPushButton::clicked, this, [this] {
        context_.actions.run<void>("revokeDevice", nullptr,
            [pairing = pairing_](App::AppModel& model) { return revokePairedDevice(model, pairing); });
    });
    return details;
}

// Builds the group's indented column: an empty layout for the binding rows, which
// setAdvancedOpen() fills later, and below it one switch for each capability.
QWidget* PhonePolicyRow::buildAdvanced()
{
    auto* advanced = new QWidget;
    auto* layout = new QVBoxLayout(advanced);
    layout->setContentsMargins(16, 0, 0, 0);
    layout->setSpacing(8);
    bindings_ = new QVBoxLayout;
    bindings_->setSpacing(8);
    layout->addLayout(bindings_);
    for (std::size_t index = 0; index < allDeviceCapabilities.size(); ++index) {
        const DeviceCapability capability = allDeviceCapabilities[index];
        auto* toggle = new DesignToggle(QString::fromStdString(deviceCapabilityLabel(capability)));
        // The index ties three lists together: allDeviceCapabilities, switches_ and the view
        // model's switches, which display() reads by the same index. switches_ has room for 4, so
        // a fifth capability needs a larger array as well.
        switches_[index] = toggle;
        layout->addWidget(toggle);
        // The capability is copied for each switch as the loop passes it, while the device id is
        // read from pairing_ at the moment of the toggle.
        connect(toggle, &DesignToggle::toggled, this, [this, capability](bool on) {
            context_.actions.post("setDeviceCapability",
                [id = pairing_.iosDeviceId, capability, on](App::AppModel& model) {
                    setDeviceCapability(model.host(), id, capability, on);
                });
        });
    }
    return advanced;
}

// Serves both the user's click and outside callers. With the button's signals blocked,
// setChecked() does not lead back here, but the block also silences the handler that turns the
// arrow, so the arrow is set by hand. For example, setExpanded(true) on a closed row checks the
// button silently, points the arrow down and shows the details.
void PhonePolicyRow::setExpanded(bool expanded)
{
    expanded_ = expanded;
    const QSignalBlocker block(disclosure_);
    disclosure_->setChecked(expanded);
    disclosure_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    details_->setVisible(expanded);
}

// Makes the binding rows at most once, the first time the group opens while this computer is a
// Proxy. Opened in another role, the group shows just the switches and bindingsMade_ stays false,
// so a later opening as a Proxy still makes them.
void PhonePolicyRow::setAdvancedOpen(bool open)
{
    if (open && !bindingsMade_ && context_.mirror.state().mode.role() == AmbrelProtocol::MacRole::Proxy) {
        bindingsMade_ = true;
        bindings_->addWidget(captionLabel(QStringLiteral("Each Client can access only its own sessions and dedicated "
                                                         "workspace. Full access applies within that workspace.")));
        // An ExecutionBindingRow keeps the id it is made with, so render() must be given records
        // of the same device.
        bindings_->addWidget(new ExecutionBindingRow(context_, pairing_.iosDeviceId));
        bindings_->addWidget(divider());
        bindings_->addWidget(new DesktopBindingRow(context_, pairing_.iosDeviceId));
    }
    advanced_->setVisible(open);
}

// Stores the record before refreshing, since refresh() builds the view model from pairing_. The
// control handlers read pairing_ when they fire, so they use the newer record as well.
void PhonePolicyRow::render(const AmbrelClient::Pairing& pairing)
{
    pairing_ = pairing;
    refresh();
}

void PhonePolicyRow::refresh()
{
    const ModelState& state = context_.mirror.state();
    // The current time goes in with the state, so whatever the view model derives from it is as
    // old as the last refresh.
    display(PhonePolicyRowViewModel::make(state.mode.role(), pairing_, state.host, context_.now()));
}

void PhonePolicyRow::display(const PhonePolicyRowViewModel& model)
{
    const QString name = shownName(model.name);
    setAccessibleName(name);
    disclosure_->setAccessibleName(QStringLiteral("Details of ") + name);
    setSymbolPixmap(*symbol_, model.symbol, Palette::ink, 20);
    name_->setText(name);
    status_->setText(shownLine(model.status));
    setInk(*status_, model.online ? Palette::success : Palette::secondary);
    access_->setText(QString::fromStdString(model.accessTitle));

    safetyHint_->setText(QString::fromStdString(model.safetyHint));
    safetyCode_->setText(QString::fromStdString(model.safetyCode));
    // Reads the code back from the label, so the spoken code is the one on screen.
    safetyCode_->setAccessibleName(QStringLiteral("Safety code ") + safetyCode_->text());
    {
        const QSignalBlocker block(accessPicker_);
        // findData() gives -1 for a level the list lacks, and the picker then shows no choice.
        accessPicker_->setCurrentIndex(accessPicker_->findData(static_cast<int>(model.access)));
    }
    // The box is hidden, not emptied, when there is no environment; its old symbol and text stay
    // until the next one arrives.
    environment_->setVisible(model.environment.has_value());
    if (model.environment) {
        setSymbolPixmap(*environmentSymbol_, model.environment->symbol, Palette::secondary, 12);
        environmentText_->setText(shownLine(model.environment->text));
    }
    // Needs a view model with at least as many switches as switches_, in the order of
    // allDeviceCapabilities, and pointers that buildAdvanced() has already filled.
    for (std::size_t index = 0; index < switches_.size(); ++index) {
        switches_[index]->setOn(model.switches[index].on);
    }
}

} // namespace Ambrel::UI
