/*
 * Flattens the text to one line for measuring and painting alike, and shortens it only when it is
 * drawn or asked for, so text() keeps the whole string.
 */
#include "Ambrel/UI/Kit/ElidedLabel.hpp"

#include <QPainter>

#include <algorithm>

namespace Ambrel::UI {

namespace {

QString asOneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : ElidedLabel(text, Qt::ElideMiddle, parent)
{
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(text, parent)
    , mode_(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ElidedLabel::sizeHint() const
{
    QFontMetrics metrics(font());
    auto margins = contentsMargins();
    // The extra pixel is slack for rounding, so that a label given exactly its hint does not elide
    // text that fits.
    return {metrics.horizontalAdvance(asOneLine(text())) + 1 + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    QFontMetrics metrics(font());
    auto margins = contentsMargins();
    // A text narrower than the ellipsis, such as "i" or an empty one, keeps its own smaller width
    // as the minimum.
    int least = std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("\u2026")) + 1 + margins.left() + margins.right());
    return {least, sizeHint().height()};
}

QString ElidedLabel::shownText() const
{
    return QFontMetrics(font()).elidedText(asOneLine(text()), mode_, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}

} // namespace Ambrel::UI
