#pragma once

#include <QWidget>

namespace Ambrel::UI {

// The panel the tray icon opens: 340 pixels wide, as high as its content. On X11 it is a
// frameless window at the top right of the work area (where the icon sits is not known) and
// closes when it loses the focus; on Wayland, which places windows itself, it is an ordinary
// window. Escape closes it in both. Closing hides it, so it keeps its content.
class StatusPanelWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;

    // Owns `content`.
    explicit StatusPanelWindow(QWidget* content, QWidget* parent = nullptr);

    // Shows the panel in its place, in front, with the keyboard.
    void present();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool floats_;
};

} // namespace Ambrel::UI
