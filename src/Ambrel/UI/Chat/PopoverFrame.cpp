#include "Ambrel/UI/Chat/PopoverFrame.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

namespace Ambrel::UI {

namespace {
constexpr qreal popoverCornerRadius = 10;
constexpr int popoverGap = 4;
} // namespace

PopoverFrame::PopoverFrame(QWidget* anchor, int width)
    : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint)
    , anchor_(anchor)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // Leaves the area outside the rounded shape transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(width);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void PopoverFrame::open(Placement placement)
{
    // Named like the panel, so that the desktop's tools can find its window.
    setWindowTitle(accessibleName());
    adjustSize();
    move(position(placement));
    show();
}

QPoint PopoverFrame::position(Placement placement) const
{
    if (!anchor_)
        return pos();
    const QRect anchorRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    const QScreen* screen = anchor_->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    if (placement == Placement::Below) {
        // QRect::bottom() is the last row inside the rectangle, hence the 1: an anchor at y 100
        // and 30 high has its bottom at 129, so the panel starts at 134 with 4 px free between
        // them.
        QPoint at(anchorRect.left(), anchorRect.bottom() + 1 + popoverGap);
        if (!available.isValid())
            return at;
        // The inner max keeps the clamp's bounds in order when the panel is wider than the screen;
        // it then starts at the left edge.
        at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() - width())));
        // A control at the window's foot, such as the composer's, opens its panel upwards.
        if (at.y() + height() > available.bottom() && anchorRect.top() - popoverGap - height() >= available.top())
            at.setY(anchorRect.top() - popoverGap - height());
        return at;
    }
    QPoint at(anchorRect.right() + 1 + popoverGap, anchorRect.top());
    // Only the horizontal side changes; the top stays level with the anchor.
    if (available.isValid() && at.x() + width() > available.right())
        at.setX(anchorRect.left() - popoverGap - width());
    return at;
}

void PopoverFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), popoverCornerRadius, popoverCornerRadius);
    painter.fillPath(shape, Theme::get().color(Palette::modelMenuPanel));
    painter.setPen(QPen(Theme::get().color(Palette::border), 1));
    painter.drawPath(shape);
}

// Without a compositor a translucent window's corners come out black: the window itself is cut
// to the rounded shape.
void PopoverFrame::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), popoverCornerRadius, popoverCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void PopoverFrame::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PopoverFrame::mousePressEvent(QMouseEvent* event)
{
    // A press on the anchor only closes: replayed, it would open the panel again at once.
    const QPoint global = event->globalPosition().toPoint();
    if (anchor_ && QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size()).contains(global))
        setAttribute(Qt::WA_NoMouseReplay);
    QFrame::mousePressEvent(event);
}

void PopoverFrame::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // Emitted from the hide, the step that Escape, a click outside and a close() from code have in
    // common.
    emit closed();
}

} // namespace Ambrel::UI
