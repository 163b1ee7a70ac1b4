/*
 * Paints a chevron that turns when open, and shows or hides a widget by animating its maximum
 * height. The two are independent, so a caller sets both. The running animation is a child of the
 * body, which is how a later call finds and stops it.
 */
#include "Ambrel/UI/Chat/Disclosure.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPropertyAnimation>

namespace Ambrel::UI {

namespace {

constexpr int chevronSize = 10;
constexpr int revealMilliseconds = 180;

int naturalHeight(QWidget& body)
{
    // A body that has not been laid out may have no width yet, so its preferred width stands in.
    const int width = body.width() > 0 ? body.width() : body.sizeHint().width();
    return body.hasHeightForWidth() ? body.heightForWidth(width) : body.sizeHint().height();
}

} // namespace

DisclosureChevron::DisclosureChevron(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(chevronSize + 2, chevronSize + 2);
    markDecorative(this);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DisclosureChevron::setOpen(bool open)
{
    if (open_ == open)
        return;
    open_ = open;
    update();
}

void DisclosureChevron::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moves the origin to the centre first, so the quarter turn keeps the glyph in place and
    // points it down.
    painter.translate(width() / 2.0, height() / 2.0);
    if (open_)
        painter.rotate(90);
    const auto pixmap = Theme::get().symbol("chevron.right", Theme::get().color(Palette::secondary), chevronSize);
    painter.drawPixmap(QPointF(-chevronSize / 2.0, -chevronSize / 2.0), pixmap);
}

void setRevealed(QWidget& body, bool open)
{
    auto* running = body.findChild<QPropertyAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    // Stopping early does not emit `finished`, so the earlier call's handler cannot hide a body
    // that is now opening.
    if (running)
        running->stop();
    // Asks the parent, because the body itself is still hidden when it is about to open.
    const bool onScreen = body.parentWidget() && body.parentWidget()->isVisible();
    if (Theme::get().reduceMotion() || !onScreen) {
        body.setMaximumHeight(QWIDGETSIZE_MAX);
        body.setVisible(open);
        return;
    }
    // Needed in both directions, as the body must be visible while its height changes. Opening a
    // body of 120 px runs from 0 to 120, closing from 120 to 0.
    body.setVisible(true);
    const int full = naturalHeight(body);
    auto* animation = new QPropertyAnimation(&body, "maximumHeight", &body);
    animation->setDuration(revealMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->setStartValue(open ? 0 : full);
    animation->setEndValue(open ? full : 0);
    QObject::connect(animation, &QPropertyAnimation::finished, &body, [&body, open] {
        // Lifts the limit again, so an open body can grow later and a closed one is not stuck at
        // height 0 when next shown.
        body.setMaximumHeight(QWIDGETSIZE_MAX);
        body.setVisible(open);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace Ambrel::UI
