/*
 * Builds small widgets for the sync sheets with uniform text handling and styling. The builders
 * return widgets without a parent, so the caller has to place them in a layout or own them.
 */
#include "Ambrel/UI/SyncViews/SyncSheetParts.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QProgressBar>
#include <QPushButton>

namespace Ambrel::UI {

QString sheetText(std::string_view value)
{
    // Names, paths and errors come from projects and peers: the kit's policy shows them.
    return shownLines(value);

}

WrapLabel* secondaryNote(std::string_view value, const QString& objectName, qreal points)
{
    auto* label = new WrapLabel(sheetText(value));
    label->setObjectName(objectName);
    label->setFont(Theme::get().font(points));
    setInk(*label, Palette::secondary);
    return label;
}

QPushButton* sheetButton(const QString& title, const QString& objectName)
{
    auto* button = new QPushButton(plainActionText(title.toStdString()));
    button->setObjectName(objectName);
    // Assistive tools get the title as passed in, not the converted caption.
    button->setAccessibleName(title);
    // Auto-default buttons in a dialog can be pressed by Return while focus is elsewhere.
    button->setAutoDefault(false);
    return button;
}

QProgressBar* busySpinner(const QString& objectName, const QString& accessibleName)
{
    auto* bar = new QProgressBar;
    bar->setObjectName(objectName);
    bar->setAccessibleName(accessibleName);
    // An empty range gives a moving busy bar, as no progress value is known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(40, 6);
    return bar;
}

void makeTextSelectable(QLabel& label)
{
    // Replaces the label's flags rather than adding to them, so links in the text do not react.
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

} // namespace Ambrel::UI
