/*
 * Draws one header row from a Node and reports what the user does with it through two callbacks.
 * render() keeps a copy of the node in shown_, and the buttons, menu items and drop handlers read
 * that copy when they fire, so they act on the node last rendered. Before the first render there
 * is no node, and clicks and drops do nothing.
 */
#include "Ambrel/UI/MainWindow/FolderHeaderRow.hpp"

#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MenuItems.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>

namespace Ambrel::UI {

FolderHeaderRow::FolderHeaderRow(std::function<void(const Node&, FolderHeaderAction)> onAction,
    std::function<bool(const Node&, const QString&)> onDrop, QWidget* parent)
    : QWidget(parent)
    , onAction_(std::move(onAction))
    , onDrop_(std::move(onDrop))
    , name_(new ElidedLabel)
    , options_(new QToolButton)
    , newSession_(new QToolButton)
    , menu_(new QMenu(this))
{
    setObjectName(QStringLiteral("folderHeader"));
    setAcceptDrops(true);
    setFont(Theme::get().font(13));
    setInk(*this, Palette::ink);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 5, 4, 5);
    row->setSpacing(8);
    auto* symbol = new QLabel;
    setSymbolPixmap(*symbol, "folder", Palette::ink, 15);
    row->addWidget(symbol);
    name_->setObjectName(QStringLiteral("folderName"));
    row->addWidget(name_, 1);
    row->addSpacing(4);

    options_->setObjectName(QStringLiteral("projectOptions"));
    options_->setToolTip(QStringLiteral("Project options"));
    options_->setAccessibleName(QStringLiteral("Project options"));
    options_->setAutoRaise(true);
    setSymbolIcon(*options_, "ellipsis", Palette::ink, 14);
    // Opens the menu at the button's lower left corner. popup() returns at once, so no nested
    // event loop runs inside the click handler.
    connect(options_, &QToolButton::clicked, this,
        [this] { menu_->popup(options_->mapToGlobal(QPoint(0, options_->height()))); });
    row->addWidget(options_);

    newSession_->setObjectName(QStringLiteral("newSessionInFolder"));
    newSession_->setAutoRaise(true);
    setSymbolIcon(*newSession_, "square.and.pencil", Palette::ink, 14);
    connect(newSession_, &QToolButton::clicked, this, [this] {
        if (shown_)
            onAction_(*shown_, FolderHeaderAction::NewSession);
    });
    row->addWidget(newSession_);
}

void FolderHeaderRow::render(const Node& node)
{
    // An empty optional equals no node, so the first call gets through. Later calls with an equal
    // node leave the menu alone, even while it is open.
    if (shown_ == node)
        return;
    name_->setText(shownName(node.name));
    setAccessibleName(name_->text());
    const auto newSession = shownLine(node.newSessionTooltip);
    setPlainToolTip(*newSession_, newSession);
    newSession_->setAccessibleName(newSession);
    // The old items are cleared first; otherwise each changed node would add its items below the
    // earlier ones.
    menu_->clear();
    for (const auto& item : node.menu) {
        QAction* action = addMenuItem(*menu_, item.title, item.destructive);
        // The captured action is the item's own value, not the QAction. The node is looked up at
        // the click.
        connect(action, &QAction::triggered, this, [this, action = item.action] {
            if (shown_)
                onAction_(*shown_, action);
        });
    }
    shown_ = node;
}

void FolderHeaderRow::dragEnterEvent(QDragEnterEvent* event)
{
    if (shown_ && shown_->takesDrops && event->mimeData()->hasText())
        event->acceptProposedAction();
}

// Repeats the test made on entry, as the node may be rendered anew while the drag is over the row.
void FolderHeaderRow::dragMoveEvent(QDragMoveEvent* event)
{
    if (shown_ && shown_->takesDrops && event->mimeData()->hasText())
        event->acceptProposedAction();
}

// Checks the node again, then lets onDrop_ decide: true accepts the proposed action, false ignores
// the event so that the drag's source does not see it as taken.
void FolderHeaderRow::dropEvent(QDropEvent* event)
{
    if (!shown_ || !shown_->takesDrops)
        return;
    if (onDrop_(*shown_, event->mimeData()->text()))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace Ambrel::UI
