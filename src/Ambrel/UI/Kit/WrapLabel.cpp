/*
 * Measures and paints plain text through the same routine, layOut, so the height reported to the
 * parent layout agrees with the lines drawn. sizeHint chooses a width from the longest line, up to
 * a cap, and takes the height from heightForWidth, which remembers its last measurement.
 * paintEvent lays the text out afresh at the width the label really has.
 */
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace Ambrel::UI {

namespace {
// A label asks for no more than this many average characters a line before it wraps.
constexpr int preferredLineCharacters = 70;
// Nor less than this many when squeezed: below it a line breaks inside words.
constexpr int narrowestLineCharacters = 4;
} // namespace

WrapLabel::WrapLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal WrapLabel::layOut(QTextLayout& layout, qreal width) const
{
    QString shown = text();
    // QTextLayout takes one paragraph, so newlines become separators that break lines inside it.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(shown);
    layout.setFont(font());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Margins can leave a width of zero or less, hence the floor of 1.
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int WrapLabel::horizontalMargins() const
{
    auto margins = contentsMargins();
    return margins.left() + margins.right();
}

int WrapLabel::heightForWidth(int width) const
{
    int textWidth = width - horizontalMargins();
    // The remembered height is for the text alone and is keyed by the width without margins.
    // Margins are added afterwards, so changing them cannot leave a stale result.
    if (textWidth != measuredWidth_ || text() != measuredText_ || font() != measuredFont_) {
        QTextLayout layout;
        measuredHeight_ = static_cast<int>(std::ceil(layOut(layout, textWidth)));
        measuredWidth_ = textWidth;
        measuredText_ = text();
        measuredFont_ = font();
    }
    auto margins = contentsMargins();
    return measuredHeight_ + margins.top() + margins.bottom();
}

QSize WrapLabel::sizeHint() const
{
    QFontMetrics metrics(font());
    int natural = 0;
    for (const auto& line : text().split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    // The spare pixel keeps a line that fits exactly from wrapping. With an average character of 7
    // and no margins, a 300 pixel line asks for 301 and a 900 pixel line for 490.
    int width = std::min(natural + 1, metrics.averageCharWidth() * preferredLineCharacters) + horizontalMargins();
    return {width, heightForWidth(width)};
}

QSize WrapLabel::minimumSizeHint() const
{
    QFontMetrics metrics(font());
    int width = std::min(sizeHint().width(), metrics.averageCharWidth() * narrowestLineCharacters + horizontalMargins());
    // The height is the one for the preferred width, not for the narrow minimum, which would
    // demand far more lines. A layout learns the height at the real width from heightForWidth.
    return {width, heightForWidth(sizeHint().width())};
}

void WrapLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QTextLayout layout;
    auto area = contentsRect();
    layOut(layout, area.width());
    layout.draw(&painter, area.topLeft());
}

} // namespace Ambrel::UI
