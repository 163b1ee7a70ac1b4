#pragma once

#include "Ambrel/UIModels/Chat/ChatProjectControls.hpp"

#include <QToolButton>

#include <functional>
#include <vector>

class QMenu;

namespace Ambrel::UI {

// A Proxy session's project menu beside the composer's settings: the project's name after a
// folder, on one line at most 180 px wide, cut at its end when longer. A chosen item goes to
// `onItem`. GUI thread.
class ProjectMenuButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int maximumWidth = 180;

    explicit ProjectMenuButton(std::function<void(ProjectMenuItem)> onItem, QWidget* parent = nullptr);

    void render(const std::string& projectName, const std::vector<ProjectMenuItem>& items);
    QMenu* menu() const { return menu_; }

private:
    std::function<void(ProjectMenuItem)> onItem_;
    QMenu* menu_;
    std::string name_;
    std::vector<ProjectMenuItem> items_;
    bool rendered_ = false;
};

} // namespace Ambrel::UI
