/*
 * Chooses one of two SVG resources by role when constructed and renders it afresh on each paint,
 * so a later change of role does not reach a mark already made.
 */
#include "Ambrel/UI/Kit/AmbrelMark.hpp"

#include "Ambrel/Host/ExecutionMode.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace Ambrel::UI {

AmbrelMark::AmbrelMark(qreal size, QWidget* parent)
    : AmbrelMark(size, Host::ExecutionMode::current().role(), parent)
{
}

AmbrelMark::AmbrelMark(qreal size, AmbrelProtocol::MacRole role, QWidget* parent)
    : QWidget(parent)
    , resource_(role == AmbrelProtocol::MacRole::Proxy ? QStringLiteral(":/ambrel/brand/brand-proxy.svg")
                                                        : QStringLiteral(":/ambrel/brand/brand-client.svg"))
{
    // Rounded up so a fractional size is not cut: 18.5 gives a square of 19.
    int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    markDecorative(this);
}

void AmbrelMark::paintEvent(QPaintEvent*)
{
    QSvgRenderer renderer(resource_);
    // Keeps the picture's proportions: a 200 by 100 drawing in a 20 px square becomes 20 by 10,
    // then is centred 5 px down.
    QSizeF fitted = renderer.defaultSize().scaled(size(), Qt::KeepAspectRatio);
    QRectF frame(QPointF(0, 0), fitted);
    frame.moveCenter(QRectF(rect()).center());
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    renderer.render(&painter, frame);
}

} // namespace Ambrel::UI
