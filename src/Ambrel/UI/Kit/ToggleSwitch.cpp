/*
 * Draws a checkable button as a sliding switch, leaving the checked state and its signals to the
 * base class. Painting reads the enabled, focus and checked states each time and places the knob
 * at one end of the track or the other, with no movement between.
 */
#include "Ambrel/UI/Kit/ToggleSwitch.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>

namespace Ambrel::UI {

namespace {
constexpr QSizeF switchTrackSize{34, 20};
constexpr qreal switchKnobInset = 2;
// Room around the track for the focus ring.
constexpr int switchFocusMargin = 3;
constexpr qreal switchDisabledOpacity = 0.4;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize ToggleSwitch::sizeHint() const
{
    // The margin counts on both sides: 34 + 6 by 20 + 6 gives 40 by 26.
    return switchTrackSize.toSize() + QSize(2 * switchFocusMargin, 2 * switchFocusMargin);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so that it fades the track and the knob alike.
    if (!isEnabled())
        painter.setOpacity(switchDisabledOpacity);
    const auto& theme = Theme::get();
    QRectF track(QPointF(0, 0), switchTrackSize);
    track.moveCenter(QRectF(rect()).center());
    qreal radius = track.height() / 2;
    if (hasFocus()) {
        painter.setPen(QPen(theme.color(Palette::accent, 0.5), 2));
        painter.setBrush(Qt::NoBrush);
        // The 2-pixel line is centred 1.5 outside the track and so covers 0.5 to 2.5 from its
        // edge, within the margin of 3.
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? theme.color(Palette::accent) : theme.color(Palette::cardBorder));
    painter.drawRoundedRect(track, radius, radius);
    // The knob is 20 - 2 * 2 = 16 across. Measured from the track's left edge it starts at 2 when
    // off and at 34 - 2 - 16 = 16 when on.
    qreal knob = track.height() - 2 * switchKnobInset;
    qreal knobLeft = isChecked() ? track.right() - switchKnobInset - knob : track.left() + switchKnobInset;
    QRectF knobRect(knobLeft, track.top() + switchKnobInset, knob, knob);
    // A faint shadow half a pixel lower; the knob is painted over it, leaving just a sliver below.
    painter.setBrush(QColor(0, 0, 0, 30));
    painter.drawEllipse(knobRect.translated(0, 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
}

} // namespace Ambrel::UI
