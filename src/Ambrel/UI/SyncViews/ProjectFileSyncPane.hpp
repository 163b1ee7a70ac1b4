#pragma once

#include "Ambrel/UIModels/SyncViews/ProjectFileSyncPanelViewModel.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QToolButton;

namespace Ambrel::UI {

class SyncEntryListModel;
class SyncEntryListView;

// One side of the folder sync panel, in a thin rounded outline: its title and icon, the folder
// menu, the rows of its listing, the note of an empty folder over them and the note of a cut
// listing under them.
class ProjectFileSyncPane : public QWidget {
    Q_OBJECT
public:
    using Direction = ProjectFileSyncPanelViewModel::Direction;
    using FileEntry = ProjectFileSyncPanelViewModel::FileEntry;

    struct Handlers {
        std::function<void(Direction)> folderAction;
        // A row's menu at a point of the screen.
        std::function<void(const FileEntry&, QPoint)> rowMenu;
        std::function<void(const FileEntry&)> openFolder;
    };

    // `proxy` chooses the Proxy's side, else this computer's.
    ProjectFileSyncPane(bool proxy, Handlers handlers, QWidget* parent = nullptr);

    // Shows the pane's rows and notes; `busy` disables the list and the folder menu.
    void render(const ProjectFileSyncPanelViewModel::Pane& pane, bool busy);

    SyncEntryListView* list() const { return list_; }
    SyncEntryListModel* rows() const { return rows_; }
    QToolButton* folderMenuButton() const { return menuButton_; }
    QMenu* folderMenu() const { return menu_; }

private:
    void buildHeader(bool proxy);

    Handlers handlers_;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    SyncEntryListView* list_ = nullptr;
    SyncEntryListModel* rows_ = nullptr;
    QLabel* emptyNote_ = nullptr;
    QLabel* truncatedNote_ = nullptr;
};

} // namespace Ambrel::UI
