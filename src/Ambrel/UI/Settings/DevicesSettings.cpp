/*
 * Builds the page's widgets once and from then on only refills them from a
 * DevicesSettingsViewModel made out of the mirrored application state. Showing the page asks the
 * model to refresh its pairings, and the page itself changes when the watched state does. Paired
 * devices and pending requests go through keyed row sets, while the info text and the account's
 * other devices are rebuilt only when their content differs from what was last shown.
 */
#include "Ambrel/UI/Settings/DevicesSettings.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignInfo.hpp"
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MenuBar/PairingRequestCard.hpp"
#include "Ambrel/UI/Settings/PhonePolicyRow.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

// Both row sets are keyed by this id, and row() looks a paired device up by the same value.
std::string pairingKey(const AmbrelClient::Pairing& pairing)
{
    return pairing.id;
}

QLabel* headline(const QString& text)
{
    return plainLabel(text, 15, QFont::DemiBold);
}

// One other device of the account: its kind, its name and whether it is online.
QWidget* deviceLine(const DevicesSettingsViewModel::DeviceLine& device)
{
    // Made without a parent; adding it to the page's layout gives it one, and renderMyDevices
    // deletes it when the list changes.
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("myDevice"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* symbol = new QLabel;
    setSymbolPixmap(*symbol, device.symbol, Palette::ink, 16);
    markDecorative(symbol);
    layout->addWidget(symbol);
    auto* name = new ElidedLabel(shownName(device.name), Qt::ElideRight);
    name->setFont(Theme::get().font(12.5));
    // The stretch gives the name all spare width, so a long name is elided on the right while the
    // status stays at the edge.
    layout->addWidget(name, 1);
    auto* status = plainLabel(shownLine(device.status), 11);
    setInk(*status, Palette::secondary);
    layout->addWidget(status);
    return line;
}

} // namespace

DevicesSettings::DevicesSettings(UIContext& context, QWidget* parent)
    : QWidget(parent)
    , context_(context)
{
    setObjectName(QStringLiteral("devicesSettings"));
    setAccessibleName(QStringLiteral("Devices & Permissions"));
    // Has to come before the watch, because render dereferences the widgets and row sets made
    // here.
    build();
    // The list names the state fields whose changes bring a render; if the view model comes to
    // read another field, that field belongs here too.
    context_.mirror.watch({ModelField::Pairings, ModelField::Devices, ModelField::PendingPairingRequests,
                              ModelField::LocalDeviceId, ModelField::Mode, ModelField::LastError},
        this, [this](const ModelState& state) { render(DevicesSettingsViewModel::make(state)); });
}

// Defined here, where PhonePolicyRow and PairingRequestCard are complete types.
DevicesSettings::~DevicesSettings() = default;

void DevicesSettings::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(new DesignHeader(
        QStringLiteral("Devices & Permissions"), QStringLiteral("Manage your paired devices and their access.")));
    lastError_ = plainLabel({}, 12);
    lastError_->setObjectName(QStringLiteral("lastError"));
    lastError_->setWordWrap(true);
    setInk(*lastError_, Palette::danger);
    layout->addWidget(lastError_);

    auto* card = new CardFrame(12, Palette::card, Palette::cardBorder);
    card->setObjectName(QStringLiteral("pairedDevicesCard"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(8);
    auto* header = new QHBoxLayout;
    cardTitle_ = headline({});
    header->addWidget(cardTitle_, 1);
    pair_ = new DesignPrimaryButton({});
    pair_->setObjectName(QStringLiteral("pairButton"));
    header->addWidget(pair_);
    cardLayout->addLayout(header);
    // Holds nothing but the rows; the title above and the empty text below sit in the card's own
    // layout.
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(4);
    cardLayout->addLayout(rowsLayout_);
    empty_ = plainLabel({}, 12.5);
    empty_->setObjectName(QStringLiteral("noPairedDevices"));
    setInk(*empty_, Palette::secondary);
    cardLayout->addWidget(empty_);
    layout->addWidget(card);

    // Kept for the info block alone, since renderInfo empties the whole layout before adding a new
    // one.
    infoHolder_ = new QVBoxLayout;
    infoHolder_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(infoHolder_);

    myDevices_ = new QWidget;
    myDevices_->setObjectName(QStringLiteral("myDevices"));
    auto* mine = new QVBoxLayout(myDevices_);
    mine->setContentsMargins(0, 0, 0, 0);
    mine->setSpacing(6);
    mine->addWidget(headline(QStringLiteral("My Devices")));
    // Separate from the section's layout so that clearing the device lines leaves the headline in
    // place.
    myDevicesLayout_ = new QVBoxLayout;
    myDevicesLayout_->setSpacing(4);
    mine->addLayout(myDevicesLayout_);
    layout->addWidget(myDevices_);

    pending_ = new QWidget;
    pending_->setObjectName(QStringLiteral("pendingRequests"));
    auto* pending = new QVBoxLayout(pending_);
    pending->setContentsMargins(0, 0, 0, 0);
    pending->setSpacing(8);
    pending->addWidget(headline(QStringLiteral("Pending requests")));
    pendingLayout_ = new QVBoxLayout;
    pendingLayout_->setSpacing(8);
    pending->addLayout(pendingLayout_);
    layout->addWidget(pending_);
    layout->addStretch();

    // The row sets take their layouts by reference, so both layouts must exist by now.
    rows_ = std::make_unique<KeyedRows<PhonePolicyRow>>(*rowsLayout_, pairingKey,
        [this](const AmbrelClient::Pairing& pairing) { return new PhonePolicyRow(context_, pairing); });
    requests_ = std::make_unique<KeyedRows<PairingRequestCard>>(*pendingLayout_, pairingKey,
        [this](const AmbrelClient::Pairing& pairing) { return new PairingRequestCard(context_, pairing); });
    connect(pair_, &QPushButton::clicked, this, [this] { context_.windows.open(SceneId::Pairing); });
}

// Runs on every show event, not just the first. The outcome is not handled here: new pairings
// arrive through the mirror watch.
void DevicesSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    context_.actions.run<void>("refreshPairings", this, [](App::AppModel& model) { return model.refreshPairings(); });
}

// Searches the paired devices only; a pending request's id is not looked up in its own row set.
PhonePolicyRow* DevicesSettings::row(const std::string& pairingID) const
{
    return rows_->row(pairingID);
}

void DevicesSettings::render(const DevicesSettingsViewModel& model)
{
    lastError_->setVisible(model.lastError.has_value());
    lastError_->setText(shownLines(model.lastError.value_or("")));
    cardTitle_->setText(QString::fromStdString(model.cardTitle));
    // A button reads "&" in its text as a shortcut marker, so the visible label is converted
    // first, while the accessible name takes the text as it is.
    pair_->setText(plainActionText(model.pairLabel));
    pair_->setAccessibleName(QString::fromStdString(model.pairLabel));
    rows_->render(model.rows);
    empty_->setVisible(model.rows.empty());
    empty_->setText(QString::fromStdString(model.emptyText));
    renderInfo(QString::fromStdString(model.info));
    myDevices_->setVisible(model.showsMyDevices);
    // Runs even while the section is hidden, so its lines are current when it appears.
    renderMyDevices(model);
    pending_->setVisible(!model.pendingRequests.empty());
    requests_->render(model.pendingRequests);
}

void DevicesSettings::renderInfo(const QString& text)
{
    // Unchanged text keeps the existing widget instead of replacing it on each state change.
    if (text == shownInfo_)
        return;
    shownInfo_ = text;
    // takeAt hands over the item, and deleting an item does not delete its widget, so both are
    // deleted, the widget first because it is reached through the item.
    while (QLayoutItem* item = infoHolder_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto* info = new DesignInfo(text);
    info->setObjectName(QStringLiteral("devicesInfo"));
    infoHolder_->addWidget(info);
}

void DevicesSettings::renderMyDevices(const DevicesSettingsViewModel& model)
{
    // The count check matters for an account with no other devices: on the first render the two
    // empty lists are equal but the layout holds 0 items, so the placeholder is still added; on
    // the next one the count is 1 and the method returns.
    if (model.myDevices == shownDevices_ && myDevicesLayout_->count() > 0)
        return;
    shownDevices_ = model.myDevices;
    while (QLayoutItem* item = myDevicesLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& device : model.myDevices)
        myDevicesLayout_->addWidget(deviceLine(device));
    // The placeholder lives in the same layout as the lines, so the loop above removes it once a
    // device appears.
    if (model.myDevices.empty()) {
        auto* none = plainLabel(QStringLiteral("No other devices on your account"), 12.5);
        none->setObjectName(QStringLiteral("noOtherDevices"));
        setInk(*none, Palette::secondary);
        myDevicesLayout_->addWidget(none);
    }
}

} // namespace Ambrel::UI
