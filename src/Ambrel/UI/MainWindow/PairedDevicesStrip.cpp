/*
 * Shows a row of small device icons, or a line of connection text when there are no entries.
 * render() ignores a view model equal to the one it holds; otherwise it stores it, makes one of
 * the two child widgets visible, and lets paintIcons() rebuild the row from the stored copy.
 */
#include "Ambrel/UI/MainWindow/PairedDevicesStrip.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace Ambrel::UI {

namespace {

QLabel* deviceIcon(const std::string& symbol, const std::string& tooltip, bool online)
{
    auto* icon = new QLabel;
    if (online)
        setSymbolPixmap(*icon, symbol, Palette::ink, 12, 0.85);
    else
        setSymbolPixmap(*icon, symbol, Palette::secondary, 12, 0.5);
    icon->setFixedHeight(15);
    setPlainToolTip(*icon, shownLine(tooltip));
    icon->setAccessibleName(shownLine(tooltip));
    icon->setObjectName(QString::fromStdString("device-" + symbol));
    return icon;
}

} // namespace

PairedDevicesStrip::PairedDevicesStrip(QWidget* parent)
    : QWidget(parent)
    , layout_(new QHBoxLayout(this))
    , connection_(plainLabel({}, 11))
    , icons_(new QWidget)
{
    setObjectName(QStringLiteral("pairedDevicesStrip"));
    layout_->setContentsMargins(0, 0, 0, 0);
    connection_->setObjectName(QStringLiteral("connectionText"));
    setInk(*connection_, Palette::secondary);
    auto* row = new QHBoxLayout(icons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    layout_->addWidget(connection_);
    layout_->addWidget(icons_);
    layout_->addStretch();
}

void PairedDevicesStrip::render(const PairedDevicesStripViewModel& strip)
{
    // shown_ is empty before the first call and an empty optional equals no view model, so the
    // first rendering goes through even for a default one.
    if (shown_ == strip)
        return;
    shown_ = strip;
    connection_->setText(QString::fromStdString(strip.connectionText));
    connection_->setVisible(strip.entries.empty());
    icons_->setVisible(!strip.entries.empty());
    paintIcons();
}

void PairedDevicesStrip::paintIcons()
{
    if (!shown_)
        return;
    auto* row = icons_->layout();
    // takeAt() hands the layout item to the caller, and deleting the item leaves its widget alive,
    // so both are deleted here.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& entry : shown_->entries) {
        row->addWidget(deviceIcon(entry.symbol, entry.tooltip, entry.online));
        // An entry with a watch gives two icons, the watch right after its device and with the
        // same online look.
        if (entry.watch)
            row->addWidget(deviceIcon("applewatch", *entry.watch, entry.online));
    }
}

} // namespace Ambrel::UI
