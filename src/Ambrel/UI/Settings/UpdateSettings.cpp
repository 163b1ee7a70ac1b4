/*
 * Builds a page that is laid out once in the constructor from the given role and the version
 * string; it watches nothing, so what it shows stays as it was when the page was made.
 */
#include "Ambrel/UI/Settings/UpdateSettings.hpp"

#include "Ambrel/Support/AppVersion.hpp"
#include "Ambrel/UI/Kit/DesignCard.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignIcon.hpp"
#include "Ambrel/UI/Kit/DesignInfo.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Ambrel::UI {

UpdateSettings::UpdateSettings(AmbrelProtocol::MacRole role, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("updateSettings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(new DesignHeader(QStringLiteral("Updates"), QStringLiteral("Keep Ambrel up to date.")));

    // The widgets here are made without a parent; each gets its parent when its layout joins the
    // tree, and is then deleted with the page.
    auto* card = new DesignCard(18);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new DesignIcon("arrow.down.circle", Palette::accent), 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(plainLabel(QStringLiteral("Current version"), 13, QFont::DemiBold));
    auto* version = plainLabel(QString::fromStdString(Support::appVersionString()), 22, QFont::DemiBold);
    version->setObjectName(QStringLiteral("currentVersion"));
    lines->addWidget(version);
    // Only Proxy is told apart; every other role reads "Client channel".
    auto* channel = plainLabel(
        role == AmbrelProtocol::MacRole::Proxy ? QStringLiteral("Proxy channel") : QStringLiteral("Client channel"), 12.5);
    channel->setObjectName(QStringLiteral("updateChannel"));
    setInk(*channel, Palette::secondary);
    lines->addWidget(channel);
    // The stretch of 1 against the icon's 0 gives the text all the width the icon leaves.
    row->addLayout(lines, 1);
    card->column()->addLayout(row);
    column->addWidget(card);

    auto* info = new DesignInfo(QStringLiteral("Ambrel does not update itself; update it with the system's package manager."));
    info->setObjectName(QStringLiteral("updateInfo"));
    column->addWidget(info);
    // Takes the spare height, so that the header, card and note stay together at the top of a tall
    // window.
    column->addStretch();
}

} // namespace Ambrel::UI
