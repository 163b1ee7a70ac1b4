#pragma once

#include <QMainWindow>
#include <QSize>

namespace Ambrel::UI {

class AppMenus;

// The main window's frame: "Ambrel", opened at its default size in the middle of the screen,
// never smaller than its minimum, with the program's menu bar in a row whose layout a content
// may end with its own tools. Its content comes from the main scene. Named "main"; it is
// deleted when closed.
class MainWindowFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize openingSize{1180, 760};
    static constexpr QSize smallestSize{920, 600};

    explicit MainWindowFrame(const AppMenus& menus, QWidget* parent = nullptr);

    // Replaces the content; the frame owns it.
    void setContent(QWidget* content);
};

} // namespace Ambrel::UI
