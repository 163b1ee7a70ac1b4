/*
 * Paints the whole bar itself: the background first, then a rounded handle where the current style
 * puts its slider. Scrolling, dragging and hit testing stay with QScrollBar, so the handle drawn
 * matches the area that reacts.
 */
#include "Ambrel/UI/Kit/FlatScrollBar.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QCursor>
#include <QPainter>
#include <QStyleOptionSlider>

namespace Ambrel::UI {

namespace {

constexpr int handleInset = 3;
constexpr qreal restingOpacity = 0.45;
constexpr qreal activeOpacity = 0.7;

} // namespace

FlatScrollBar::FlatScrollBar(QWidget* parent)
    : QScrollBar(Qt::Vertical, parent)
{
    // Has the bar repainted as the pointer enters or leaves, which the handle's shade depends on.
    setAttribute(Qt::WA_Hover);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void FlatScrollBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A plain rectangle: the raster engine fills it at once, with no spans to spread.
    painter.fillRect(rect(), Theme::get().color(Palette::background));
    // With nothing to scroll, only the background shows.
    if (maximum() <= minimum())
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    const QRectF handle = QRectF(slider).adjusted(handleInset, 1, -handleInset, -1);
    // A drag keeps the handle dark even when the pointer strays off the bar.
    const bool active = isSliderDown() || (underMouse() && slider.contains(mapFromGlobal(QCursor::pos())));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::get().color(Palette::secondary, active ? activeOpacity : restingOpacity));
    // Half the width makes the ends half circles: a 14 pixel slider leaves a handle 8 wide with
    // radius 4.
    const qreal radius = handle.width() / 2;
    painter.drawRoundedRect(handle, radius, radius);
}

} // namespace Ambrel::UI
