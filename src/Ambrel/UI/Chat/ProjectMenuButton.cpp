/*
 * Shows a project's name on a flat button and offers its actions in a popup menu. The owner calls
 * render with a name and a list of items; that sets the label, tooltip and accessible name and
 * rebuilds the menu from scratch. Choosing an entry passes its item to the callback given at
 * construction. The last rendered values are kept so that a repeated render leaves the menu alone.
 */
#include "Ambrel/UI/Chat/ProjectMenuButton.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QMenu>

namespace Ambrel::UI {

namespace {

// Together with the 18 px below this makes 31 px, so the name gets 180 - 31 = 149 px before it is
// cut.
constexpr int projectSymbolSize = 13;
// The icon, its gap and the button's own margins.
constexpr int projectMenuChromeWidth = projectSymbolSize + 18;

} // namespace

ProjectMenuButton::ProjectMenuButton(std::function<void(ProjectMenuItem)> onItem, QWidget* parent)
    : QToolButton(parent)
    , onItem_(std::move(onItem))
    , menu_(new QMenu(this))
{
    setObjectName(QStringLiteral("projectMenu"));
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setFont(Theme::get().font(12));
    setMaximumWidth(maximumWidth);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setSymbolIcon(*this, "folder", Palette::ink, projectSymbolSize);
    setInk(*this, Palette::ink);
    // The menu opens without a nested event loop.
    connect(this, &QToolButton::clicked, this, [this] { menu_->popup(mapToGlobal(rect().bottomLeft())); });
}

void ProjectMenuButton::render(const std::string& projectName, const std::vector<ProjectMenuItem>& items)
{
    // The flag lets a first render with an empty name and no items through; it would otherwise
    // equal the initial members and be skipped.
    if (rendered_ && projectName == name_ && items == items_)
        return;
    rendered_ = true;
    name_ = projectName;
    items_ = items;
    const QString name = shownName(projectName);
    // Qt reads a single & as a mnemonic mark, so "R&D" is set as "R&&D" to be drawn as written.
    // Doubling comes after the cut, so the width is measured on the visible text and no pair is
    // split.
    setText(fontMetrics().elidedText(name, Qt::ElideRight, maximumWidth - projectMenuChromeWidth).replace('&', QStringLiteral("&&")));
    setPlainToolTip(*this, name);
    setAccessibleName(name);

    // A choice may render again while its action still runs: the old actions go later.
    for (QAction* old : menu_->actions()) {
        // The loop runs over the list returned by actions(), which is a copy, so removing entries
        // does not disturb it.
        menu_->removeAction(old);
        old->deleteLater();
    }
    for (const auto item : items) {
        auto* action = menu_->addAction(plainActionText(menuItemText(item)));
        if (const auto symbol = menuItemSymbol(item))
            setSymbolIcon(*action, *symbol, Palette::ink, projectSymbolSize);
        // The item is captured by value because the callback may render again and replace items_.
        connect(action, &QAction::triggered, this, [this, item] {
            if (onItem_)
                onItem_(item);
        });
    }
}

} // namespace Ambrel::UI
