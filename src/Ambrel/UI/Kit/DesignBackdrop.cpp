/*
 * Fills its whole rectangle with the theme's background colour, looked up at each paint, so the
 * repaint tied to a change of appearance is enough to recolour it.
 */
#include "Ambrel/UI/Kit/DesignBackdrop.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QPainter>

namespace Ambrel::UI {

DesignBackdrop::DesignBackdrop(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    markDecorative(this);
    connect(&Theme::get(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DesignBackdrop::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Theme::get().color(Palette::background));
}

} // namespace Ambrel::UI
