/*
 * Shows a ready-made model: the counts text goes to a label and the fraction to the bar, with
 * nothing worked out here. The labels and the bar are built once, and render can be called again
 * for each new model.
 */
#include "Ambrel/UI/Kit/ContextUsageRow.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/UsageBar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {
constexpr qreal contextPoints = 12;
constexpr qreal contextBarHeight = 4;
constexpr int contextRowSpacing = 4;
} // namespace

ContextUsageRow::ContextUsageRow(QWidget* parent)
    : QWidget(parent)
    , counts_(new QLabel)
    , bar_(new UsageBar(contextBarHeight))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(contextRowSpacing);
    auto* line = new QHBoxLayout;
    auto font = Theme::get().font(contextPoints);
    auto* caption = new QLabel(QStringLiteral("Context"));
    caption->setFont(font);
    setInk(*caption, Palette::secondary);
    counts_->setObjectName("counts");
    counts_->setTextFormat(Qt::PlainText);
    counts_->setFont(font);
    setInk(*counts_, Palette::ink);
    line->addWidget(caption);
    // The stretch takes the spare width, which holds the caption at the leading edge and the
    // counts at the trailing one.
    line->addStretch();
    line->addWidget(counts_);
    // Nesting the line in the column makes this widget the parent, and so the owner, of the
    // caption and the counts.
    column->addLayout(line);
    bar_->setObjectName("bar");
    column->addWidget(bar_);
}

void ContextUsageRow::render(const ContextUsageRowModel& model)
{
    auto counts = QString::fromStdString(model.countsText);
    if (counts_->text() != counts)
        counts_->setText(counts);
    bar_->setFraction(model.fraction);
}

} // namespace Ambrel::UI
