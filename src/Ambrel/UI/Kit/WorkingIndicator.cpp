/*
 * Shows a mark, a status text and a counter in one row and keeps the counter current with a timer.
 * The constructor, setSince, showEvent and the timer all update the counter through tick, which
 * leaves the label alone when the wording is unchanged. The timer starts in showEvent and stops in
 * hideEvent, so a hidden indicator does no work. A new text or counter value rebuilds the
 * accessible name from both labels.
 */
#include "Ambrel/UI/Kit/WorkingIndicator.hpp"

#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/SparkMark.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Kit/ElapsedText.hpp"
#include "Foundation/Date.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace Ambrel::UI {

namespace {
constexpr int indicatorSpacing = 10;
constexpr qreal markGrowth = 4;
constexpr int tickMilliseconds = 1000;
// The counter keeps room for this much, so the line does not shift as it counts.
const QString widestUsualElapsed = QStringLiteral("00m 00s");
} // namespace

// `now` must hold a callable, because tick already calls it before the constructor ends.
WorkingIndicator::WorkingIndicator(const QString& text, Foundation::Date since, qreal fontSize,
                                   std::function<Foundation::Date()> now, QWidget* parent)
    : QWidget(parent)
    , sinceSeconds_(since.secondsSince1970)
    , now_(std::move(now))
    , mark_(new SparkMark(fontSize + markGrowth))
    , text_(new ElidedLabel(text))
    , elapsed_(new QLabel)
{
    markReadAsOne(this);
    setFont(Theme::get().font(fontSize));
    setInk(*this, Palette::secondary);
    // The layout belongs to this widget, so addWidget also makes it the parent of the children
    // created without one.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(indicatorSpacing);
    mark_->setObjectName("mark");
    row->addWidget(mark_, 0, Qt::AlignVCenter);
    text_->setObjectName("text");
    row->addWidget(text_, 0, Qt::AlignVCenter);
    elapsed_->setObjectName("elapsed");
    elapsed_->setTextFormat(Qt::PlainText);
    // Measured in the font set above. It is only a minimum, so a longer time still widens the
    // label.
    elapsed_->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(widestUsualElapsed) + 1);
    row->addWidget(elapsed_, 0, Qt::AlignVCenter);
    row->addStretch();
    ticks_.setInterval(tickMilliseconds);
    connect(&ticks_, &QTimer::timeout, this, &WorkingIndicator::tick);
    tick();
}

void WorkingIndicator::setText(const QString& text)
{
    if (text == text_->text())
        return;
    text_->setText(text);
    updateAccessibleName();
}

void WorkingIndicator::setSince(Foundation::Date since)
{
    sinceSeconds_ = since.secondsSince1970;
    tick();
}

void WorkingIndicator::tick()
{
    auto elapsed = QString::fromStdString(elapsedText(Foundation::Date{sinceSeconds_}, now_()));
    if (elapsed == elapsed_->text())
        return;
    elapsed_->setText(elapsed);
    updateAccessibleName();
}

void WorkingIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The counter stood still while hidden, and the timer's first timeout is a full second away.
    tick();
    ticks_.start();
}

void WorkingIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    ticks_.stop();
}

void WorkingIndicator::updateAccessibleName() { setAccessibleName(text_->text() + ", " + elapsed_->text()); }

} // namespace Ambrel::UI
