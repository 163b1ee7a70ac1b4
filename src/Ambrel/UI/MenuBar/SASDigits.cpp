/*
 * Shows a code as a row of boxed characters between two stretches, which keep it centred. A new
 * code tears the whole row down and builds it again.
 */
#include "Ambrel/UI/MenuBar/SASDigits.hpp"

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace Ambrel::UI {

namespace {

QWidget* cell(const QString& character)
{
    auto* frame = new CardFrame(9, Palette::background, Palette::border);
    frame->setFixedSize(40, 48);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(character);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::get().mono(22, QFont::DemiBold));
    layout->addWidget(label);
    markDecorative(frame);
    return frame;
}

} // namespace

SASDigits::SASDigits(QWidget* parent)
    : QWidget(parent)
    , cells_(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("sasDigits"));
    cells_->setContentsMargins(0, 0, 0, 0);
    cells_->setSpacing(8);
}

void SASDigits::setCode(const QString& code)
{
    // The count lets a first call through even for an empty code, which equals the initial code_;
    // a built row holds at least its two stretches.
    if (code == code_ && cells_->count() > 0)
        return;
    code_ = code;
    // The layout gives up the item but not the widget in it, so both are deleted; a stretch has no
    // widget, and deleting null does nothing.
    while (QLayoutItem* item = cells_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    cells_->addStretch();
    // Splitting "123" at the empty string also yields an empty part at each end, which
    // SkipEmptyParts drops.
    for (const QString& character : code.split(QString(), Qt::SkipEmptyParts))
        cells_->addWidget(cell(character));
    cells_->addStretch();
    setAccessibleName(QStringLiteral("Comparison code ") + code);
}

} // namespace Ambrel::UI
