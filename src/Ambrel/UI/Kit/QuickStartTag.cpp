/*
 * Paints a quick-start tag itself instead of using the label's own drawing. The constructor fixes
 * the text and font, the size hint measures them and adds the padding, and painting centres the
 * same text in the resulting box. The tint is looked up on each paint, so a change of appearance
 * needs only a repaint.
 */
#include "Ambrel/UI/Kit/QuickStartTag.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace Ambrel::UI {

namespace {

struct TagMetrics {
    qreal points;
    qreal sidePadding;
    qreal topPadding;
};

constexpr TagMetrics regularMetrics{12.5, 9, 3.5};
constexpr TagMetrics compactMetrics{11.5, 6, 2.5};
constexpr qreal cornerRadius = 5;
constexpr qreal washOpacity = 0.1;
constexpr qreal outlineOpacity = 0.28;

} // namespace

QuickStartTag::QuickStartTag(QuickStartPrompt prompt, bool compact, QWidget* parent)
    : QLabel(parent)
    , prompt_(prompt)
    , compact_(compact)
{
    const auto text = QString::fromStdString("//" + title(prompt));
    setTextFormat(Qt::PlainText);
    setText(text);
    setAccessibleName(text);
    setFont(Theme::get().mono(compact ? compactMetrics.points : regularMetrics.points, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize QuickStartTag::sizeHint() const
{
    // The same choice of metrics as the constructor made for the font, so type and padding match.
    // A regular tag whose text is 60.2 wide needs 60.2 + 2 * 9 = 78.2, rounded up to 79 so that no
    // glyph is cut.
    const auto& metrics = compact_ ? compactMetrics : regularMetrics;
    QFontMetricsF fontMetrics(font());
    return {static_cast<int>(std::ceil(fontMetrics.horizontalAdvance(text()) + 2 * metrics.sidePadding)),
            static_cast<int>(std::ceil(fontMetrics.height() + 2 * metrics.topPadding))};
}

void QuickStartTag::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::get();
    const AdaptiveColor color = tint(prompt_);
    // Half a pixel in, so the one-pixel outline lands on whole pixels.
    QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    // The wash goes down first, so the outline and the text lie on top of it.
    painter.fillPath(path, theme.color(color, washOpacity));
    painter.setPen(QPen(theme.color(color, outlineOpacity), 1));
    painter.drawPath(path);
    painter.setPen(theme.color(color));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace Ambrel::UI
