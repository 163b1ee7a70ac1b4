#pragma once

#include "Ambrel/UIModels/MainWindow/ProjectSessionFoldersViewModel.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QToolButton;

namespace Ambrel::UI {

class ElidedLabel;

// The header of a group or folder in the session tree: the folder symbol, the name, the
// "Project options" menu and the new-session button. It takes session drops when its node does.
class FolderHeaderRow : public QWidget {
    Q_OBJECT
public:
    using Node = ProjectSessionFoldersViewModel::Node;

    FolderHeaderRow(std::function<void(const Node&, FolderHeaderAction)> onAction,
        std::function<bool(const Node&, const QString&)> onDrop, QWidget* parent = nullptr);

    void render(const Node& node);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::function<void(const Node&, FolderHeaderAction)> onAction_;
    std::function<bool(const Node&, const QString&)> onDrop_;
    std::optional<Node> shown_;
    ElidedLabel* name_;
    QToolButton* options_;
    QToolButton* newSession_;
    QMenu* menu_;
};

} // namespace Ambrel::UI
