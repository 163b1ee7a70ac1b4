/*
 * Passes the corner radius and the theme's card colours to CardFrame and adds a padded column,
 * which callers fill through column().
 */
#include "Ambrel/UI/Kit/DesignCard.hpp"

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr qreal cardRadius = 14;

} // namespace

DesignCard::DesignCard(int padding, QWidget* parent)
    : CardFrame(cardRadius, Palette::card, Palette::cardBorder, parent)
    , column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(12);
}

} // namespace Ambrel::UI
