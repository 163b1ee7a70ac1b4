/*
 * Stacks a symbol, a title and a wrapping description in one column. The equal stretches above and
 * below share the spare height, which keeps the group in the middle. Only the title label is kept
 * as a member, since it alone can be changed after construction.
 */
#include "Ambrel/UI/Kit/ContentUnavailableView.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace Ambrel::UI {

ContentUnavailableView::ContentUnavailableView(
    std::string symbol, const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent)
    , title_(new QLabel(title))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addStretch(1);
    auto* icon = decorativeSymbol(std::move(symbol), Palette::secondary, 40);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    title_->setObjectName(QStringLiteral("placeholderTitle"));
    // Plain text keeps Qt from rendering a title that looks like markup as rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(Theme::get().font(17, QFont::DemiBold));
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    auto* detail = new QLabel(description);
    detail->setTextFormat(Qt::PlainText);
    // Without wrapping, a long description would set the least width of the whole view.
    detail->setWordWrap(true);
    detail->setAlignment(Qt::AlignHCenter);
    detail->setFont(Theme::get().font(13));
    setInk(*detail, Palette::secondary);
    column->addWidget(detail);
    column->addStretch(1);
}

void ContentUnavailableView::setTitle(const QString& title)
{
    title_->setText(title);
}

QString ContentUnavailableView::title() const
{
    return title_->text();
}

} // namespace Ambrel::UI
