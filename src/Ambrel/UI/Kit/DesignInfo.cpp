#include "Ambrel/UI/Kit/DesignInfo.hpp"

#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QHBoxLayout>

#include <cmath>

namespace Ambrel::UI {

namespace {

constexpr qreal infoRadius = 14;
constexpr int infoPadding = 16;
constexpr qreal infoPoints = 12.5;
constexpr int infoSymbolGap = 6;

// The symbol at the height of the text's capitals, tinted anew on each change of appearance.
QLabel* infoSymbol(int side)
{
    auto* symbol = new QLabel;
    symbol->setObjectName("infoSymbol");
    markDecorative(symbol);
    setSymbolPixmap(*symbol, "info.circle.fill", Palette::secondary, side);
    return symbol;
}

} // namespace

DesignInfo::DesignInfo(const QString& text, QWidget* parent)
    : CardFrame(infoRadius, Palette::card, std::nullopt, parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(infoPadding, infoPadding, infoPadding, infoPadding);
    row->setSpacing(infoSymbolGap);
    auto font = Theme::get().font(infoPoints);
    auto* label = new WrapLabel(text);
    label->setObjectName("text");
    label->setFont(font);
    setInk(*label, Palette::secondary);
    // The symbol sits on the first line, as tall as the font's letters.
    int side = static_cast<int>(std::round(QFontMetricsF(font).height() * 0.85));
    auto* symbol = infoSymbol(side);
    symbol->setFixedHeight(QFontMetrics(font).height());
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(label, 1);
}

} // namespace Ambrel::UI
