#pragma once

#include <QFrame>
#include <QPointer>

namespace Ambrel::UI {

// A small panel that floats over the window from a control: a Qt::Popup frame filled with the
// model menu's panel colour, closed by Escape or a click outside it. A press on its anchor
// closes it without reaching the anchor, so the anchor's click toggles it. Emits `closed`
// however it goes; it deletes itself once closed.
class PopoverFrame : public QFrame {
    Q_OBJECT
public:
    enum class Placement { Below, Beside };

    PopoverFrame(QWidget* anchor, int width);

    // Shows the panel under the anchor, or beside it (to the right, else to the left when the
    // screen ends there).
    void open(Placement placement);
    QWidget* anchor() const { return anchor_; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPoint position(Placement placement) const;

    QPointer<QWidget> anchor_;
};

// The panel while it shows; null once it has closed, even before it is deleted.
inline PopoverFrame* openPanel(const QPointer<PopoverFrame>& panel)
{
    return panel && panel->isVisible() ? panel.data() : nullptr;
}

} // namespace Ambrel::UI
