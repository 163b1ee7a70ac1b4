/*
 * Puts the popup windows of a marked button into the accessibility tree, beneath that button.
 * Marking sets a property on the widget and, the first time, installs a factory; when Qt next asks
 * for the widget's interface, the factory finds the property and supplies one that adds the
 * popups. The interface keeps no list of its own but reads the widget's children on each query, so
 * opening or closing a popup needs no call here.
 */
#include "Ambrel/UI/Kit/PopupOpenerAccessible.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace Ambrel::UI {

namespace {

constexpr const char* openerProperty = "ambrelPopupOpener";

class PopupOpenerAccessible : public QAccessibleWidget {
public:
    explicit PopupOpenerAccessible(QWidget* opener)
        : QAccessibleWidget(opener, QAccessible::Button)
    {
    }

    int childCount() const override { return QAccessibleWidget::childCount() + static_cast<int>(popups().size()); }

    QAccessibleInterface* child(int index) const override
    {
        // Popups take the indexes after the widget's own children: with 1 own child and 2 popups
        // showing, index 2 is popup 2 - 1 = 1.
        const int own = QAccessibleWidget::childCount();
        if (index < own)
            return QAccessibleWidget::child(index);
        const auto shown = popups();
        // A popup may have hidden since the caller read the count, so an index past the end yields
        // null.
        if (index - own >= shown.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(shown.at(index - own));
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int own = QAccessibleWidget::indexOfChild(child);
        if (own >= 0 || !child)
            return own;
        const int popup = static_cast<int>(popups().indexOf(child->object()));
        return popup < 0 ? -1 : QAccessibleWidget::childCount() + popup;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.expanded = !popups().isEmpty();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget()))
                button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    QObjectList popups() const
    {
        QObjectList shown;
        for (QObject* child : widget()->children()) {
            // Children that are not widgets, widgets embedded in the opener and hidden popups are
            // all left out.
            auto* popup = qobject_cast<QWidget*>(child);
            if (popup && popup->isWindow() && popup->isVisible())
                shown.append(popup);
        }
        return shown;
    }
};

QAccessibleInterface* popupOpenerFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    // Null for an unmarked widget lets Qt go on to its other factories.
    if (widget && widget->property(openerProperty).toBool())
        return new PopupOpenerAccessible(widget);
    return nullptr;
}

} // namespace

void markPopupOpener(QWidget& opener)
{
    static const bool installed = [] {
        QAccessible::installFactory(popupOpenerFactory);
        return true;
    }();
    (void)installed;
    // Set before the query below, because the factory recognises an opener by this property.
    opener.setProperty(openerProperty, true);
    // An interface made for the opener before it was marked is a plain one: it goes, and the
    // next question makes ours.
    if (QAccessible::isActive())
        if (auto* made = QAccessible::queryAccessibleInterface(&opener); made && !dynamic_cast<PopupOpenerAccessible*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace Ambrel::UI
