/*
 * Stacks an optional header line, a card and an optional footer note in one column. Callers fill
 * the section afterwards through the two layouts it hands out, one for the header line and one for
 * the card's rows.
 */
#include "Ambrel/UI/Settings/SettingsSection.hpp"

#include "Ambrel/UI/Kit/DesignCard.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Ambrel::UI {

SettingsSection::SettingsSection(const QString& header, const QString& footer, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    header_ = new QWidget;
    headerRow_ = new QHBoxLayout(header_);
    headerRow_->setContentsMargins(4, 0, 0, 0);
    headerRow_->setSpacing(8);
    // Without header text no title is made and the line is hidden, along with buttons added to it.
    if (!header.isEmpty()) {
        auto* title = plainLabel(header, 13, QFont::DemiBold);
        title->setObjectName(QStringLiteral("sectionHeader"));
        headerRow_->addWidget(title);
    }
    // The stretch precedes whatever callers append, which pushes their buttons to the end of the
    // line.
    headerRow_->addStretch();
    header_->setVisible(!header.isEmpty());
    column->addWidget(header_);

    auto* card = new DesignCard(14);
    // This is the card's own layout, so rows added by callers land inside the card.
    rows_ = card->column();
    rows_->setSpacing(10);
    column->addWidget(card);

    if (!footer.isEmpty()) {
        auto* note = new WrapLabel(footer);
        note->setObjectName(QStringLiteral("sectionFooter"));
        note->setFont(Theme::get().font(11.5));
        note->setContentsMargins(4, 0, 4, 0);
        setInk(*note, Palette::secondary);
        column->addWidget(note);
    }
}

} // namespace Ambrel::UI
