/*
 * Draws the square mark of an agent: a rounded colour tile with a letter, or a terminal symbol for
 * an id that has no tile. The same painting serves a widget, a label that sets it beside a name,
 * and an icon image rendered off screen.
 */
#include "Ambrel/UI/Kit/AgentIcon.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Kit/AgentTile.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace Ambrel::UI {

namespace {
// A share of the tile's height, so the letter scales with it: about 8 px in a 14 px tile.
constexpr qreal letterShare = 0.58;
constexpr qreal labelIconSide = 14;
constexpr int labelIconGap = 6;
} // namespace

AgentIcon::AgentIcon(std::string agentId, qreal size, QWidget* parent)
    : QWidget(parent)
    , agentId_(std::move(agentId))
{
    int side = static_cast<int>(std::round(size));
    setFixedSize(side, side);
    markDecorative(this);
    // Painting looks up the theme's colours and fonts each time, so a repaint is enough to follow
    // a change.
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void AgentIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const auto& theme = Theme::get();
    QRectF square(rect());
    auto tile = agentTile(agentId_);
    if (!tile) {
        QPixmap terminal = theme.symbol("terminal", theme.color(Palette::secondary), width());
        // The source is the pixmap's full pixel area, so a high-resolution symbol is scaled into
        // the square, not cropped.
        painter.drawPixmap(square, terminal, QRectF(terminal.rect()));
        return;
    }
    qreal radius = square.width() * agentTileCornerShare;
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);
    painter.fillPath(shape, QColor(tile->color.r, tile->color.g, tile->color.b));
    painter.setPen(Qt::white);
    painter.setFont(theme.font(square.height() * letterShare, QFont::Bold));
    painter.drawText(square, Qt::AlignCenter, QString::fromStdString(tile->letter));
}

AgentLabel::AgentLabel(const std::string& agentId, const QString& name, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(labelIconGap);
    auto* icon = new AgentIcon(agentId, labelIconSide);
    icon->setObjectName("icon");
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* title = new QLabel(name);
    title->setObjectName("name");
    // Otherwise QLabel would guess the format and could render a name containing tags as rich
    // text.
    title->setTextFormat(Qt::PlainText);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch();
}

QIcon agentIconImage(const std::string& agentId, int side)
{
    AgentIcon icon(agentId, side);
    // Sized in device pixels: side 16 at a ratio of 2 gives a 32 by 32 pixmap, which still counts
    // as 16 wide once the ratio is set.
    QPixmap picture(icon.size() * icon.devicePixelRatioF());
    picture.setDevicePixelRatio(icon.devicePixelRatioF());
    picture.fill(Qt::transparent);
    // Without the window background flag, the corners outside the rounded tile stay transparent.
    // The result is a snapshot and doesn't follow later theme changes.
    icon.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return QIcon(picture);
}

} // namespace Ambrel::UI
