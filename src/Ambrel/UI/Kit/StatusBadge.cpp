/*
 * Paints a session status as text on a rounded capsule, with a dot before it when the status's
 * look asks for one. Text, dot and colours all come from the look of the stored status, which is
 * fetched anew for measuring and for painting. The size hint and the painting must therefore count
 * the same paddings and dot, or the text would be cut or sit off balance.
 */
#include "Ambrel/UI/Kit/StatusBadge.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Kit/StatusLook.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace Ambrel::UI {

namespace {
constexpr qreal badgePoints = 11.5;
constexpr qreal badgeSidePadding = 7;
constexpr qreal badgeTopPadding = 2.5;
constexpr qreal dotSide = 5;
constexpr qreal dotGap = 4;
} // namespace

StatusBadge::StatusBadge(AmbrelProtocol::SessionStatus status, QWidget* parent)
    : QLabel(parent)
    , status_(status)
{
    setTextFormat(Qt::PlainText);
    setFont(Theme::get().font(badgePoints, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(QString::fromStdString(statusLook(status).text));
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void StatusBadge::setStatus(AmbrelProtocol::SessionStatus status)
{
    if (status == status_)
        return;
    status_ = status;
    setText(QString::fromStdString(statusLook(status).text));
    // The width depends on the status through both the text and the dot, so the layout has to ask
    // for the size hint again.
    updateGeometry();
    update();
}

QSize StatusBadge::sizeHint() const
{
    QFontMetricsF metrics(font());
    qreal width = metrics.horizontalAdvance(text()) + 2 * badgeSidePadding;
    // A dot widens the badge by 5 + 4 = 9, the same step that painting moves the text by.
    if (statusLook(status_).dot)
        width += dotSide + dotGap;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 2 * badgeTopPadding))};
}

void StatusBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::get();
    auto look = statusLook(status_);
    QRectF capsule(rect());
    QPainterPath shape;
    // A radius of half the height turns the two ends into half circles.
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(shape, theme.color(look.fill.color, look.fill.opacity));
    qreal left = badgeSidePadding;
    if (look.dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(look.ink));
        painter.drawEllipse(QRectF(left, capsule.center().y() - dotSide / 2, dotSide, dotSide));
        left += dotSide + dotGap;
    }
    painter.setPen(theme.color(look.ink));
    painter.setFont(font());
    // The text starts at 7 without a dot and at 7 + 9 = 16 with one.
    painter.drawText(QRectF(left, 0, capsule.width() - left, capsule.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace Ambrel::UI
