#include "Ambrel/UI/Kit/SymbolIcon.hpp"

#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>

namespace Ambrel::UI {

namespace {

const char* const followerName = "ambrelSymbolFollower";

// Runs `apply` now and on each change of appearance while `owner` lives. The follower is a
// child of the owner; a later call replaces it, so a view may set its symbol on every render.
template <typename Apply>
void followAppearance(QObject& owner, Apply apply)
{
    delete owner.findChild<QObject*>(QLatin1String(followerName), Qt::FindDirectChildrenOnly);
    auto* follower = new QObject(&owner);
    follower->setObjectName(QLatin1String(followerName));
    apply();
    QObject::connect(&Theme::get(), &Theme::appearanceChanged, follower, apply);
}

} // namespace

void setSymbolIcon(QAbstractButton& button, std::string symbol, const AdaptiveColor& tint, int size, qreal opacity)
{
    followAppearance(button, [&button, symbol = std::move(symbol), tint, size, opacity] {
        button.setIcon(QIcon(Theme::get().symbol(symbol, Theme::get().color(tint, opacity), size)));
    });
}

void setSymbolIcon(QAction& action, std::string symbol, const AdaptiveColor& tint, int size, qreal opacity)
{
    followAppearance(action, [&action, symbol = std::move(symbol), tint, size, opacity] {
        action.setIcon(QIcon(Theme::get().symbol(symbol, Theme::get().color(tint, opacity), size)));
    });
}

void setSymbolPixmap(QLabel& label, std::string symbol, const AdaptiveColor& tint, int size, qreal opacity)
{
    followAppearance(label, [&label, symbol = std::move(symbol), tint, size, opacity] {
        label.setPixmap(Theme::get().symbol(symbol, Theme::get().color(tint, opacity), size));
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
