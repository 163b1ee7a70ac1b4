/*
 * Draws a push button entirely by its own paintEvent and sizes it by its own sizeHint, in place of
 * the style's look and measures. QPushButton still tracks the enabled, pressed and focus states
 * that the painting reads.
 */
#include "Ambrel/UI/Kit/DesignPrimaryButton.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace Ambrel::UI {

namespace {
constexpr qreal buttonPoints = 13;
constexpr int buttonSidePadding = 18;
constexpr int buttonTopPadding = 11;
constexpr qreal buttonRadius = 9;
constexpr qreal disabledButtonOpacity = 0.4;
constexpr qreal pressedOpacity = 0.75;
} // namespace

DesignPrimaryButton::DesignPrimaryButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setFont(Theme::get().font(buttonPoints, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // What is laid over the button reads this colour.
    QPalette ink = palette();
    ink.setColor(QPalette::ButtonText, Qt::white);
    setPalette(ink);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize DesignPrimaryButton::sizeHint() const
{
    // The padding counts on both sides: a text 60 px wide and 16 px high gives 60 + 36 = 96 by 16
    // + 22 = 38.
    QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * buttonSidePadding, metrics.height() + 2 * buttonTopPadding};
}

void DesignPrimaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, the opacity applies to the fill, the focus ring and the text
    // alike.
    if (!isEnabled())
        painter.setOpacity(disabledButtonOpacity);
    else if (isDown())
        painter.setOpacity(pressedOpacity);
    const auto& theme = Theme::get();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), buttonRadius, buttonRadius);
    painter.fillPath(shape, theme.color(Palette::accent));
    if (hasFocus()) {
        // A ring inside the edge for keyboard users; the fill is already the accent.
        painter.setPen(QPen(QColor(255, 255, 255, 170), 1.5));
        // The path lies 2.5 px in and the pen reaches 0.75 px to either side, so the ring covers
        // 1.75 to 3.25 px from the edge. The smaller radius, 7 instead of 9, lets its corners
        // follow the outer ones.
        painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), buttonRadius - 2, buttonRadius - 2);
    }
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace Ambrel::UI
