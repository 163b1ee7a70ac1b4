#include "Ambrel/UI/Kit/Ink.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QWidget>

namespace Ambrel::UI {

namespace {

constexpr const char* inkProperty = "ambrelInk";

QVariant packedInk(const AdaptiveColor& color)
{
    auto channels = [](Rgb rgb) { return (rgb.r << 16) | (rgb.g << 8) | rgb.b; };
    return QVariant::fromValue((static_cast<qulonglong>(channels(color.light)) << 32) | channels(color.dark));
}

AdaptiveColor unpackedInk(const QVariant& value)
{
    auto bits = value.toULongLong();
    auto rgb = [](qulonglong channels) {
        return Rgb{static_cast<std::uint8_t>(channels >> 16), static_cast<std::uint8_t>(channels >> 8),
                   static_cast<std::uint8_t>(channels)};
    };
    return {rgb(bits >> 32), rgb(bits & 0xFFFFFFFF)};
}

void applyInk(QWidget& widget)
{
    auto color = Theme::get().color(unpackedInk(widget.property(inkProperty)));
    QPalette palette = widget.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
    }
    widget.setPalette(palette);
}

} // namespace

void setInk(QWidget& widget, const AdaptiveColor& ink)
{
    bool following = widget.property(inkProperty).isValid();
    widget.setProperty(inkProperty, packedInk(ink));
    applyInk(widget);
    if (!following)
        QObject::connect(&Theme::get(), &Theme::appearanceChanged, &widget, [&widget] { applyInk(widget); });
}

} // namespace Ambrel::UI
