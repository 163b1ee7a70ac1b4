/*
 * Paints a small icon button by hand and can swap its symbol for a check mark for a moment after
 * copying text. The setters store their state and request a repaint; paintEvent() draws from that
 * state alone.
 */
#include "Ambrel/UI/Chat/ActionIcon.hpp"

#include "Ambrel/UI/Kit/Clipboard.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace Ambrel::UI {

namespace {

constexpr int symbolSize = 13;
constexpr int copiedMilliseconds = 1200;

} // namespace

ActionIcon::ActionIcon(std::string symbol, const QString& tooltip, QWidget* parent)
    : QToolButton(parent)
    , symbol_(std::move(symbol))
{
    setFixedSize(26, 22);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFocusPolicy(Qt::StrongFocus);
    // Repaints when the pointer enters or leaves, which the highlight in paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
}

void ActionIcon::setSymbol(std::string symbol)
{
    symbol_ = std::move(symbol);
    update();
}

void ActionIcon::setVeiled(bool veiled)
{
    if (veiled_ == veiled)
        return;
    veiled_ = veiled;
    update();
}

void ActionIcon::paintEvent(QPaintEvent*)
{
    // Only the drawing is dropped: the button keeps its place in the layout and can still be
    // clicked or focused.
    if (veiled_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    if (underMouse() || hasFocus()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, Theme::get().color(Palette::ink, 0.1));
    }
    const auto pixmap = Theme::get().symbol(symbol_, ink, symbolSize);
    // Centres the symbol with integer division: in the 26 by 22 button it starts at x = 6, y = 4.
    painter.drawPixmap((width() - symbolSize) / 2, (height() - symbolSize) / 2, pixmap);
}

void ActionIcon::copyWithFeedback(const QString& text)
{
    Clipboard::copy(text);
    setCopied(true);
    // With this as context, the timer's call is dropped if the button is destroyed first.
    QTimer::singleShot(copiedMilliseconds, this, [this] { setCopied(false); });
}

void ActionIcon::setCopied(bool copied)
{
    // Copying again while the check mark shows emits no second signal.
    if (copied_ == copied)
        return;
    copied_ = copied;
    setSymbol(copied ? "checkmark" : "doc.on.doc");
    emit copiedChanged(copied);
}

} // namespace Ambrel::UI
