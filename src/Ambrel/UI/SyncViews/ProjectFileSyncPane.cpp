/*
 * Builds one side of the folder panel in its constructor and from then on changes it through
 * render(), which puts new rows into the list's model and sets the notes and enabled states. Input
 * goes the other way: the list reports a row number, the pane looks up that row's entry in the
 * same model and passes it to a handler, and the folder menu passes a direction. The pane starts
 * no listing or transfer itself. What a click leads to is up to the owner of the handlers.
 */
#include "Ambrel/UI/SyncViews/ProjectFileSyncPane.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/SyncViews/SyncEntryListModel.hpp"
#include "Ambrel/UI/SyncViews/SyncEntryListView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

using Panel = ProjectFileSyncPanelViewModel;

// The prefix that keeps the object names of the two panes apart: the proxy side gets "proxyPane"
// and "proxyEntries", the other "localPane" and "localEntries".
QString sideName(bool proxy)
{
    return proxy ? QStringLiteral("proxy") : QStringLiteral("local");
}

} // namespace

ProjectFileSyncPane::ProjectFileSyncPane(bool proxy, Handlers handlers, QWidget* parent)
    : QWidget(parent)
    , handlers_(std::move(handlers))
{
    const QString side = sideName(proxy);
    setObjectName(side + QStringLiteral("Pane"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(4);
    auto* frame = new CardFrame(8, Palette::background, Palette::cardBorder);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(1, 6, 1, 1);
    column->setSpacing(4);
    outer->addWidget(frame, 1);

    // Creates menuButton_, which the header row below takes in, so it has to run before that row
    // is filled.
    buildHeader(proxy);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 0, 6, 0);
    auto* icon = new QLabel;
    setSymbolPixmap(*icon, proxy ? "network" : "laptopcomputer", Palette::secondary, 14);
    markDecorative(icon);
    header->addWidget(icon);
    auto* title = plainLabel(proxy ? QStringLiteral("Proxy") : QStringLiteral("Local"), 12, QFont::DemiBold);
    title->setObjectName(side + QStringLiteral("PaneTitle"));
    header->addWidget(title);
    header->addStretch();
    header->addWidget(menuButton_);
    column->addLayout(header);

    rows_ = new SyncEntryListModel(this);
    list_ = new SyncEntryListView;
    list_->setObjectName(side + QStringLiteral("Entries"));
    list_->setAccessibleName(proxy ? QStringLiteral("Proxy files") : QStringLiteral("Local files"));
    list_->setModel(rows_);
    // The row number is resolved when the signal arrives, against the rows last given to render().
    // The check matters because calling an empty std::function throws.
    connect(list_, &SyncEntryListView::menuRequested, this, [this](int row, QPoint at) {
        if (handlers_.rowMenu)
            handlers_.rowMenu(rows_->row(row).entry, at);
    });
    connect(list_, &SyncEntryListView::openFolderRequested, this, [this](int row) {
        if (handlers_.openFolder)
            handlers_.openFolder(rows_->row(row).entry);
    });
    // The empty-folder note lies over the list, in the same cell.
    auto* stack = new QGridLayout;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(list_, 0, 0);
    emptyNote_ = plainLabel(QString::fromUtf8(Panel::emptyNote), 11.5);
    emptyNote_->setObjectName(side + QStringLiteral("EmptyNote"));
    setInk(*emptyNote_, Palette::secondary);
    emptyNote_->setAlignment(Qt::AlignCenter);
    // The note shares the list's cell and would otherwise catch the clicks meant for the list
    // under it.
    emptyNote_->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyNote_->hide();
    stack->addWidget(emptyNote_, 0, 0, Qt::AlignCenter);
    column->addLayout(stack, 1);

    truncatedNote_ = plainLabel(QString::fromUtf8(Panel::truncatedNote), 10.5);
    truncatedNote_->setObjectName(side + QStringLiteral("TruncatedNote"));
    setInk(*truncatedNote_, Palette::secondary);
    truncatedNote_->hide();
    // Goes into the outer layout, not the card's column, so the note stands below the outline.
    outer->addWidget(truncatedNote_);
}

// Creates the folder button and its menu but places neither: the constructor puts the button into
// the header row.
void ProjectFileSyncPane::buildHeader(bool proxy)
{
    menuButton_ = new QToolButton;
    menuButton_->setObjectName(sideName(proxy) + QStringLiteral("FolderMenu"));
    menuButton_->setAccessibleName(proxy ? QStringLiteral("Proxy folder actions") : QStringLiteral("Local folder actions"));
    menuButton_->setToolTip(QStringLiteral("Folder actions"));
    menuButton_->setAutoRaise(true);
    setSymbolIcon(*menuButton_, "ellipsis", Palette::ink, 14);
    menu_ = new QMenu(this);
    menu_->setObjectName(sideName(proxy) + QStringLiteral("FolderActions"));
    for (const auto& item : Panel::folderMenu()) {
        QAction* action = menu_->addAction(plainActionText(item.label));
        // The direction is read without a check, so folderMenu() may hold only items that have
        // one; a divider would not do here. The copy lets the handler below keep the value after
        // the loop has moved on.
        const Direction direction = *item.direction();
        connect(action, &QAction::triggered, this, [this, direction] {
            if (handlers_.folderAction)
                handlers_.folderAction(direction);
        });
    }
    // The menu opens without a nested event loop.
    connect(menuButton_, &QToolButton::clicked, this,
        [this] { menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
}

// Sets every changeable part on each call, so a pane can go from empty to filled, or from busy to
// idle, with no reset in between.
void ProjectFileSyncPane::render(const ProjectFileSyncPanelViewModel::Pane& pane, bool busy)
{
    rows_->setRows(pane.rows);
    list_->setEnabled(!busy);
    menuButton_->setEnabled(!busy);
    emptyNote_->setVisible(pane.showsEmptyNote);
    truncatedNote_->setVisible(pane.showsTruncatedNote);
}

} // namespace Ambrel::UI
