/*
 * Marks menu actions as destructive and paints the marked ones in the danger colour. addMenuItem
 * stores the mark as a dynamic property on the action and gives the menu a shared proxy style.
 * When the menu paints, drawControl finds the action under each item's rectangle, asks
 * isDestructive and recolours a copy of the option.
 */
#include "Ambrel/UI/Kit/MenuItems.hpp"

#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace Ambrel::UI {

namespace {

constexpr const char* destructiveProperty = "ambrelDestructive";

// Draws a menu's destructive items in the destructive colour; a highlighted one keeps the
// highlight's text colour so that it stays legible.
class MenuItemStyle : public QProxyStyle {
public:
    // A fresh base style is created by name because QProxyStyle takes ownership of the one it
    // gets, and the application's own must not be taken.
    MenuItemStyle()
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
    {
    }

    void drawControl(
        ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto* menu = qobject_cast<const QMenu*>(widget);
        // Disabled items also keep their usual colours, so they still look unavailable.
        if (element != CE_MenuItem || !item || !menu || (item->state & State_Selected)
            || !(item->state & State_Enabled)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QAction* action = menu->actionAt(item->rect.center());
        if (!action || !isDestructive(*action)) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionMenuItem destructive(*item);
        const QColor danger = Theme::get().color(Palette::danger);
        // Text is set under three roles, as base styles differ in which one they read.
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            destructive.palette.setColor(role, danger);
        QProxyStyle::drawControl(element, &destructive, painter, widget);
    }
};

QStyle* menuItemStyle()
{
    // One instance serves all menus, as setStyle takes no ownership. The application deletes it,
    // and the QPointer then turns null.
    static QPointer<QStyle> style;
    if (!style) {
        style = new MenuItemStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

QAction* addMenuItem(QMenu& menu, const std::string& title, bool destructive)
{
    QAction* action = menu.addAction(plainActionText(title));
    if (destructive) {
        action->setProperty(destructiveProperty, true);
        if (menu.style() != menuItemStyle())
            menu.setStyle(menuItemStyle());
    }
    return action;
}

// An action without the property yields an invalid QVariant, which reads as false.
bool isDestructive(const QAction& action) { return action.property(destructiveProperty).toBool(); }

} // namespace Ambrel::UI
