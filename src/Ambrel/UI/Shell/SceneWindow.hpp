#pragma once

#include <QWidget>

namespace Ambrel::UI {

class AppMenus;

// A window of a scene other than the main one ("Pair New Device", settings): a title bar, and
// the size of its content within the screen's free area, the content scrolling when it asks
// for more. It takes the menus' actions, so their shortcuts work here too. It
// is deleted when closed; Escape that nothing inside took closes it.
class SceneWindow : public QWidget {
    Q_OBJECT
public:
    // Owns `content`.
    SceneWindow(const QString& title, const QString& name, QWidget* content, const AppMenus& menus,
        QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace Ambrel::UI
