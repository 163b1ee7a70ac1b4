#pragma once

#include "Ambrel/UIModels/MainWindow/ProjectSessionFoldersViewModel.hpp"
#include "Ambrel/UIModels/MainWindow/SessionFolders.hpp"

#include <QTreeView>

#include <functional>
#include <optional>
#include <set>
#include <string>

class QMenu;

namespace Ambrel::UI {

class BreathingPhase;
class ProjectSessionFoldersModel;
struct UIContext;

// The sidebar's session tree: groups, folders and sessions, with the header menus, the session
// context menu and filing by drag and drop. Every row, headers included, is painted by the
// tree's delegate, so a tree of thousands of rows holds no widget per row. Expansion lives in `collapsed` for the life of the
// view; selecting a session row hands its id to `onSelect`.
class ProjectSessionFoldersView : public QTreeView {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(std::string projectId, std::optional<std::string> groupId)> onNew;
        std::function<void()> onCreate;
        std::function<void(std::string sessionId)> onSelect;
    };

    ProjectSessionFoldersView(UIContext& context, Callbacks callbacks, QWidget* parent = nullptr);

    // Shows the list's selection without telling `onSelect`.
    void select(const std::optional<std::string>& sessionId);
    const std::set<std::string>& collapsed() const { return collapsed_; }
    // A Proxy's folded client users and their folders, by tree identifier: never pruned, so a
    // node that comes back folds again.
    const std::set<std::string>& collapsedUsers() const { return collapsedUsers_; }
    const std::set<std::string>& collapsedFolders() const { return collapsedFolders_; }
    // Files the dropped texts as a drop on `node` would.
    bool drop(const ProjectSessionFoldersViewModel::Node& node, const QStringList& texts);
    // Whether the dots of running sessions in sight are breathing.
    bool isBreathing() const;
    // Where a header's new-session button (NewSession) or "Project options" button (any other
    // action) lies in the viewport. A press there opens the header's menu, built anew each time
    // as the child "projectOptionsMenu".
    QRect headerButton(const QModelIndex& index, FolderHeaderAction action) const;

protected:
    void showEvent(QShowEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void render(const ModelState& state);
    void applyExpansion(const QModelIndex& parent);
    const ProjectSessionFoldersViewModel::Node* headerAt(
        const QPoint& position, std::optional<FolderHeaderAction>& button) const;
    void showHeaderMenu(const ProjectSessionFoldersViewModel::Node& node, const QPoint& position);
    std::set<std::string>& collapseSet(const ProjectSessionFoldersViewModel::Node& node);
    void addMoveMenu(QMenu& menu, const std::string& sessionId);
    void headerAction(const ProjectSessionFoldersViewModel::Node& node, FolderHeaderAction action);
    void rename(const std::string& groupId);
    const ProjectSessionFoldersViewModel::Node* dropTarget(const QPoint& position) const;
    // The rows of running sessions that lie in the viewport.
    std::vector<QModelIndex> breathingRowsInSight() const;
    void followBreath();

    UIContext& context_;
    Callbacks callbacks_;
    ProjectSessionFoldersModel* model_;
    BreathingPhase* breath_;
    QMenu* headerMenu_ = nullptr;
    // Keys of the running sessions' rows, whose dots breathe.
    std::vector<std::string> breathingKeys_;
    SessionRowCache rowCache_;
    std::vector<ProjectSessionFoldersViewModel::MoveTarget> moveTargets_;
    std::set<std::string> collapsed_;
    std::set<std::string> collapsedUsers_;
    std::set<std::string> collapsedFolders_;
    bool selecting_ = false;
};

} // namespace Ambrel::UI
