/*
 * Paints the avatar in layers from back to front: gradient disc, highlight, the emoji's shadow,
 * the emoji and the outline. The measures are shares of the avatar's size, so the picture scales
 * as a whole, with lower limits for the font and the outline. The order matters, since each layer
 * covers those before it.
 */
#include "Ambrel/UI/Kit/AvatarView.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Ambrel::UI {

namespace {

constexpr qreal emojiShare = 0.56;
constexpr qreal highlightOpacity = 0.55;
constexpr QPointF highlightCentre{0.3, 0.22};
constexpr qreal highlightRadiusShare = 0.55;
constexpr qreal shadowOpacity = 0.12;
constexpr qreal shadowBlurShare = 0.03;
constexpr qreal dropShare = 0.02;
constexpr qreal outlineOpacity = 0.6;
constexpr qreal outlineShare = 0.025;

// Takes red, green and blue from the low 24 bits and ignores the rest: 0x3366CC gives 51, 102,
// 204.
QColor avatarColor(std::uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QFont emojiFont(qreal pixels)
{
    QFont font;
    // The colour emoji font is tried first, with the default family as the fallback.
    font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()});
    // A pixel size must be above zero, hence the floor of 1. An avatar of 40 asks for 22.4 and
    // gets 22.
    font.setPixelSize(std::max(1, static_cast<int>(std::round(pixels))));
    return font;
}

// The emoji's shape in black, softened by spreading it over a few offsets as wide as the
// blur; where all of them overlap it reaches the shadow's opacity.
void drawShadow(QPainter& painter, QSize canvas, const QRectF& area, const QString& emoji, qreal size)
{
    qreal ratio = painter.device()->devicePixelRatioF();
    // Sized in device pixels to stay sharp: a 40 px canvas at ratio 2 needs an 80 px image.
    // Setting the ratio on the image keeps the drawing below in logical units.
    QImage glyph((QSizeF(canvas) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    glyph.setDevicePixelRatio(ratio);
    glyph.fill(Qt::transparent);
    {
        QPainter glyphPainter(&glyph);
        // The font comes from the caller's painter, which must have it set before this call for
        // the shadow to match the emoji.
        glyphPainter.setFont(painter.font());
        glyphPainter.drawText(area, Qt::AlignCenter, emoji);
        // Keeps the glyph's alpha but replaces its colours, so the fill turns the emoji into a
        // black silhouette.
        glyphPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        glyphPainter.fillRect(QRectF(QPointF(0, 0), QSizeF(canvas)), Qt::black);
    }
    qreal blur = shadowBlurShare * size;
    const QPointF spread[] = {{0, 0}, {-blur, 0}, {blur, 0}, {0, -blur}, {0, blur}};
    painter.save();
    // Five layers of opacity a together cover 1 - (1 - a)^5. Solving that for 0.12 gives about
    // 0.025 a layer.
    painter.setOpacity(1 - std::pow(1 - shadowOpacity, 1.0 / std::size(spread)));
    for (const auto& offset : spread)
        painter.drawImage(offset + QPointF(0, dropShare * size), glyph);
    painter.restore();
}

} // namespace

AvatarView::AvatarView(AvatarStyle style, qreal size, QWidget* parent)
    : QWidget(parent)
    , style_(std::move(style))
    , size_(size)
{
    // The widget is a whole number of pixels while the disc keeps the exact size: 36.5 gives a
    // widget of 37 with the disc centred in it.
    int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    markDecorative(this);
}

void AvatarView::setStyle(AvatarStyle style)
{
    if (style == style_)
        return;
    style_ = std::move(style);
    update();
}

void AvatarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    QRectF disc(0, 0, size_, size_);
    disc.moveCenter(QRectF(rect()).center());

    QLinearGradient fill(disc.topLeft(), disc.bottomLeft());
    fill.setColorAt(0, avatarColor(style_.top));
    fill.setColorAt(1, avatarColor(style_.bottom));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(disc);

    // For a size of 40 the centre lies 12 right and 8.8 down from the disc's corner, and the white
    // fades out over a radius of 22.
    QPointF centre(disc.left() + highlightCentre.x() * size_, disc.top() + highlightCentre.y() * size_);
    QRadialGradient highlight(centre, highlightRadiusShare * size_);
    highlight.setColorAt(0, QColor(255, 255, 255, static_cast<int>(std::round(255 * highlightOpacity))));
    highlight.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setBrush(highlight);
    painter.drawEllipse(disc);

    auto emoji = QString::fromStdString(style_.emoji);
    painter.setFont(emojiFont(emojiShare * size_));
    // Moves the emoji down by 0.8 at size 40; the shadow starts from this area and drops by the
    // same amount again.
    QRectF textArea = disc.translated(0, dropShare * size_);
    drawShadow(painter, size(), textArea, emoji, size_);
    painter.setPen(Qt::black);
    painter.drawText(textArea, Qt::AlignCenter, emoji);

    // A pen straddles its path, so the ellipse is drawn half a line width inside the disc. Up to
    // size 40 the line is 1 px; at 80 it is 2.
    qreal outline = std::max<qreal>(1, outlineShare * size_);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, static_cast<int>(std::round(255 * outlineOpacity))), outline));
    painter.drawEllipse(disc.adjusted(outline / 2, outline / 2, -outline / 2, -outline / 2));
}

} // namespace Ambrel::UI
