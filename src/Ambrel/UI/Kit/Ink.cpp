/*
 * Keeps a widget's colour packed in a dynamic property, from which applyInk() resolves it for the
 * present appearance and writes it to the palette.
 */
#include "Ambrel/UI/Kit/Ink.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QWidget>

namespace Ambrel::UI {

namespace {

constexpr const char* inkWidgetProperty = "ambrelInk";

void applyInk(QWidget& widget)
{
    auto color = Theme::get().color(unpacked(widget.property(inkWidgetProperty).toULongLong()));
    QPalette palette = widget.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
        // A button draws its title in this role.
        palette.setColor(group, QPalette::ButtonText, color);
    }
    widget.setPalette(palette);
}

} // namespace

void setInk(QWidget& widget, const AdaptiveColor& ink)
{
    // Asked before the property is set, so only the first call connects. Later calls need no new
    // connection, since the handler reads the colour from the property each time.
    bool following = widget.property(inkWidgetProperty).isValid();
    widget.setProperty(inkWidgetProperty, QVariant::fromValue<qulonglong>(packed(ink)));
    applyInk(widget);
    if (!following)
        QObject::connect(&Theme::get(), &Theme::appearanceChanged, &widget, [&widget] { applyInk(widget); });
}

} // namespace Ambrel::UI
