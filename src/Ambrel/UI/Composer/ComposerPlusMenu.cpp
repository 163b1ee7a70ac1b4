/*
 * Shows a small tool button whose menu is filled anew at each opening, and passes what the user
 * picks to the composer state. The file action lives as long as the button, so its shortcut does
 * not depend on the menu; the other items belong to the menu and go at the next refill. Both
 * attach items lead to `openPanel`, whose callback hands the picked paths to the state and then
 * asks it for the focus.
 */
#include "Ambrel/UI/Composer/ComposerPlusMenu.hpp"

#include "Ambrel/UI/Kit/FolderChooser.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "Platform/AppDirectories.hpp"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace Ambrel::UI {

namespace {

// For the menu's items, made again each time it opens.
QIcon symbolIcon(const char* name, int size)
{
    return QIcon(Theme::get().symbol(name, Theme::get().color(Palette::ink), size));
}

} // namespace

ComposerPlusMenu::ComposerPlusMenu(ComposerState& state, UIWorker& worker, QWidget* parent)
    : QToolButton(parent)
    , state_(state)
    , worker_(worker)
    , addFiles_(new QAction(QStringLiteral("Add Files or Photos…"), this))
{
    setToolTip(QStringLiteral("Add files, photos or folders"));
    setAccessibleName(QStringLiteral("Add files, photos or folders"));
    setSymbolIcon(*this, "plus", Palette::ink, 13);
    setIconSize(QSize(13, 13));
    setFixedSize(24, 24);
    setAutoRaise(true);
    // A press opens the menu at once, without the delay of the default mode.
    setPopupMode(QToolButton::InstantPopup);
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    setSymbolIcon(*addFiles_, "paperclip", Palette::ink, 16);
    addFiles_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    addFiles_->setShortcutContext(Qt::WindowShortcut);
    connect(addFiles_, &QAction::triggered, this, [this] { openPanel(PanelKind::Files); });
    // On the button too, so that Ctrl+U works while the menu is closed.
    addAction(addFiles_);
    auto* menu = new QMenu(this);
    connect(menu, &QMenu::aboutToShow, this, &ComposerPlusMenu::fillMenu);
    setMenu(menu);
}

void ComposerPlusMenu::fillMenu()
{
    QMenu* items = menu();
    // Deletes the items the menu owns but not `addFiles_`, whose parent is the button, so the same
    // action can go back in.
    items->clear();
    items->addAction(addFiles_);
    auto* addFolder = items->addAction(symbolIcon("folder", 16), QStringLiteral("Add Folder…"));
    connect(addFolder, &QAction::triggered, this, [this] { openPanel(PanelKind::Folders); });
    // Asked at each opening, so the item comes and goes with the commands on offer.
    if (!state_.commands().empty()) {
        auto* slash = items->addAction(symbolIcon("command", 16), QStringLiteral("Slash Commands"));
        connect(slash, &QAction::triggered, this, [this] { state_.setText("/"); });
    }
}

QString ComposerPlusMenu::panelMessage(PanelKind kind, bool foldersAreWorkspaces)
{
    if (kind == PanelKind::Files)
        return QStringLiteral("Choose files or photos (you can pick several)");
    return foldersAreWorkspaces ? QStringLiteral("Choose folders to work in (you can pick several)")
                                : QStringLiteral("Choose folders for the agent to look at (you can pick several)");
}

void ComposerPlusMenu::openPanel(PanelKind kind)
{
    const bool files = kind == PanelKind::Files;
    // The chooser starts in the state's root, or in the home folder when there is none.
    FolderChooser::Options options{panelMessage(kind, state_.foldersAreWorkspaces()), QStringLiteral("Open"),
        state_.root().value_or(Platform::AppDirectories::home()), true, files};
    FolderChooser::choose(worker_, std::move(options), this,
        [menu = QPointer<ComposerPlusMenu>(this)](const std::vector<std::filesystem::path>& items) {
            if (!menu)
                return;
            menu->state_.addFiles(items);
            menu->state_.focus();
        });
}

} // namespace Ambrel::UI
