#include "Ambrel/UI/Kit/MarkDecorative.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusFrame>
#include <QWidget>

namespace Ambrel::UI {

namespace {

constexpr const char* decorativeProperty = "ambrelDecorative";
constexpr const char* readAsOneProperty = "ambrelReadAsOne";

bool isListed(const QWidget* parent, const QObject* object)
{
    auto* widget = qobject_cast<const QWidget*>(object);
    if (!widget || widget->isWindow() || qobject_cast<const QFocusFrame*>(widget))
        return false;
    if (widget->objectName() == QLatin1String("qt_rubberband"))
        return false;
    return !parent->property(readAsOneProperty).toBool() && !widget->property(decorativeProperty).toBool();
}

QAccessible::Role plainRole(const QWidget& widget)
{
    if (widget.property(readAsOneProperty).toBool())
        return QAccessible::StaticText;
    // Qt would call a plain window a filler, which screen readers do not announce as a window.
    return widget.isWindow() ? QAccessible::Window : QAccessible::Client;
}

// Qt's interface of a plain widget, less the children marked as not listed. Its role follows
// the widget: Qt keeps the interface, and a widget made without a parent is a window only until
// it is placed in a layout.
class FilteredAccessibleWidget : public QAccessibleWidget {
public:
    explicit FilteredAccessibleWidget(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Client)
    {
    }

    QAccessible::Role role() const override { return plainRole(*widget()); }

    int childCount() const override { return static_cast<int>(listedChildren().size()); }

    QAccessibleInterface* child(int index) const override
    {
        auto children = listedChildren();
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        return static_cast<int>(listedChildren().indexOf(child->object()));
    }

private:
    QList<QObject*> listedChildren() const
    {
        QList<QObject*> listed;
        for (QObject* object : widget()->children()) {
            if (isListed(widget(), object))
                listed.append(object);
        }
        return listed;
    }
};

// Consulted before Qt's own factory for every class of a widget's ancestry; answering for
// QWidget itself covers every container that has no interface of its own.
QAccessibleInterface* filteredInterface(const QString& className, QObject* object)
{
    if (className != QLatin1String("QWidget") || !object || !object->isWidgetType())
        return nullptr;
    return new FilteredAccessibleWidget(static_cast<QWidget*>(object));
}

} // namespace

void installDecorativeFilter()
{
    // After the application's own factory, so that it is asked first.
    static const bool installed = [] {
        QAccessible::installFactory(filteredInterface);
        return true;
    }();
    (void)installed;
}

void markDecorative(QWidget* widget)
{
    installDecorativeFilter();
    widget->setProperty(decorativeProperty, true);
    widget->setFocusPolicy(Qt::NoFocus);
}

void markReadAsOne(QWidget* widget)
{
    installDecorativeFilter();
    widget->setProperty(readAsOneProperty, true);
}

} // namespace Ambrel::UI
