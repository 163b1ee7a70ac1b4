/*
 * Draws a rounded, outlined box around a frameless QLineEdit and eases the outline as focus comes
 * and goes. Focus events of the inner edit pass through eventFilter to followFocus, which moves
 * focusShare_ towards 0 or 1, by animation or in one step under reduced motion. paintEvent derives
 * the outline's colour and width from that share alone, so a change to it must be followed by
 * update(). Text changes and Return are passed on from the edit as the field's own signals.
 */
#include "Ambrel/UI/MenuBar/AuthField.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace Ambrel::UI {

namespace {
constexpr int fieldSidePadding = 12;
constexpr int outlineShiftMilliseconds = 120;

// Mixes each channel, alpha included, in a straight line: a share of 0 gives `from`, 1 gives `to`,
// and a red going from 0.2 to 0.6 is 0.4 at one half.
QColor blended(const QColor& from, const QColor& to, qreal share)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * share,
        from.greenF() + (to.greenF() - from.greenF()) * share, from.blueF() + (to.blueF() - from.blueF()) * share,
        from.alphaF() + (to.alphaF() - from.alphaF()) * share);
}
} // namespace

AuthField::AuthField(const QString& title, Echo echo, LoginFormLayout layout, QWidget* parent)
    : QWidget(parent)
    , edit_(new QLineEdit(this))
    , radius_(layout == LoginFormLayout::Compact ? 8 : 10)
    , focusShift_(new QVariantAnimation(this))
{
    focusShift_->setDuration(outlineShiftMilliseconds);
    focusShift_->setEasingCurve(QEasingCurve::OutCubic);
    connect(focusShift_, &QVariantAnimation::valueChanged, this, [this](const QVariant& share) {
        focusShare_ = share.toReal();
        update();
    });
    const bool compact = layout == LoginFormLayout::Compact;
    setFixedHeight(compact ? 32 : 42);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(fieldSidePadding, 0, fieldSidePadding, 0);
    row->addWidget(edit_);
    edit_->setFrame(false);
    edit_->setPlaceholderText(title);
    edit_->setAccessibleName(title);
    edit_->setFont(Theme::get().font(compact ? 13.5 : 15));
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The surface behind shows through.
    edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    if (echo == Echo::Secure)
        edit_->setEchoMode(QLineEdit::Password);
    setFocusProxy(edit_);
    // The focus proxy hands the focus to the edit, so the focus events go there and the field has
    // to watch them from outside.
    edit_->installEventFilter(this);
    connect(edit_, &QLineEdit::textChanged, this, &AuthField::textChanged);
    connect(edit_, &QLineEdit::returnPressed, this, &AuthField::returnPressed);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QString AuthField::text() const
{
    return edit_->text();
}

bool AuthField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        followFocus();
    return QWidget::eventFilter(watched, event);
}

void AuthField::followFocus()
{
    const qreal target = edit_->hasFocus() ? 1 : 0;
    focusShift_->stop();
    if (Theme::get().reduceMotion()) {
        focusShare_ = target;
        update();
        return;
    }
    // Starting from the present share keeps a reversal smooth: if the focus leaves when the share
    // is 0.6, the outline eases from 0.6 to 0 instead of jumping to 1 first.
    focusShift_->setStartValue(focusShare_);
    focusShift_->setEndValue(target);
    focusShift_->start();
}

void AuthField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& theme = Theme::get();
    const qreal stroke = 1 + focusShare_;
    // A pen straddles its path, so the shape is inset by half the stroke, 0.5 at rest and 1 with
    // the focus, to keep the outline inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QPainterPath path;
    path.addRoundedRect(shape, radius_, radius_);
    painter.fillPath(path, theme.color(Palette::surface));
    painter.setPen(QPen(blended(theme.color(Palette::border), theme.color(Palette::accent), focusShare_), stroke));
    painter.drawPath(path);
}

} // namespace Ambrel::UI
