#include "Ambrel/UI/Kit/SymbolIcon.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>

namespace Ambrel::UI {

namespace {

// Runs `apply` now and on each change of appearance while `owner` lives.
template <typename Apply>
void followAppearance(QObject& owner, Apply apply)
{
    apply();
    QObject::connect(&Theme::get(), &Theme::appearanceChanged, &owner, apply);
}

} // namespace

void setSymbolIcon(QAbstractButton& button, std::string symbol, const AdaptiveColor& tint, int size)
{
    followAppearance(button, [&button, symbol = std::move(symbol), tint, size] {
        button.setIcon(QIcon(Theme::get().symbol(symbol, Theme::get().color(tint), size)));
    });
}

void setSymbolIcon(QAction& action, std::string symbol, const AdaptiveColor& tint, int size)
{
    followAppearance(action, [&action, symbol = std::move(symbol), tint, size] {
        action.setIcon(QIcon(Theme::get().symbol(symbol, Theme::get().color(tint), size)));
    });
}

void setSymbolPixmap(QLabel& label, std::string symbol, const AdaptiveColor& tint, int size)
{
    followAppearance(label, [&label, symbol = std::move(symbol), tint, size] {
        label.setPixmap(Theme::get().symbol(symbol, Theme::get().color(tint), size));
    });
}

QLabel* decorativeSymbol(std::string symbol, const AdaptiveColor& tint, int size)
{
    auto* label = new QLabel;
    markDecorative(label);
    setSymbolPixmap(*label, std::move(symbol), tint, size);
    return label;
}

} // namespace Ambrel::UI
