/*
 * Builds a plain line fixed at one pixel across and free to stretch along its length. It is
 * returned without a parent, so the caller owns it until a layout or parent takes it.
 */
#include "Ambrel/UI/Kit/Divider.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"

#include <QFrame>

namespace Ambrel::UI {

QFrame* divider(Qt::Orientation orientation)
{
    auto* line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    setInk(*line, Palette::border);
    markDecorative(line);
    return line;
}

} // namespace Ambrel::UI
