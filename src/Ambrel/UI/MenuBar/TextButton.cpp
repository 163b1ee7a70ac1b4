/*
 * Paints a push button as bare text and takes its size from that text. The style draws nothing
 * here, so paintEvent itself has to show focus and the pressed state.
 */
#include "Ambrel/UI/MenuBar/TextButton.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>

namespace Ambrel::UI {

TextButton::TextButton(const QString& text, const AdaptiveColor& ink, qreal points, QWidget* parent)
    : QPushButton(text, parent)
    , ink_(ink)
{
    setFont(Theme::get().font(points));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The ink's colour is looked up at each paint, so a repaint is enough.
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize TextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The underline goes on a copy, since changing the widget's own font while painting would ask
    // for another repaint.
    QFont shown = font();
    shown.setUnderline(hasFocus());
    painter.setFont(shown);
    painter.setPen(Theme::get().color(ink_, isDown() ? 0.7 : 1));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace Ambrel::UI
