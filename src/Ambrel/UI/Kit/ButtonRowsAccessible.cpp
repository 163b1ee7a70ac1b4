/*
 * Gives assistive tools a list interface whose children are made on demand from the view's model.
 * `mark()` keeps the press callback in a property of the view, and the factory recognises marked
 * views by that property. A row's action goes back through the property to the callback. Row
 * interfaces are cached by position and registered with Qt, and they are dropped when the model is
 * replaced, reset or laid out anew.
 */
#include "Ambrel/UI/Kit/ButtonRowsAccessible.hpp"

#include <QAbstractItemView>
#include <QPointer>
#include <QVariant>

namespace Ambrel::UI {

namespace {

constexpr const char* pressProperty = "ambrelButtonRows";

// The press of a marked view, kept on the view so the interface made for it can find it.
struct PressHolder {
    ButtonRowsAccessible::Press press;
};

QAccessibleInterface* buttonRowsFactory(const QString&, QObject* object)
{
    // Null for unmarked views and other objects leaves them to Qt's other factories.
    auto* view = qobject_cast<QAbstractItemView*>(object);
    if (view && view->property(pressProperty).isValid())
        return new ButtonRowsAccessible(view);
    return nullptr;
}

} // namespace

// Holds just a position and reads name, state and place from the model's first column when asked,
// so changed data needs no update here.
class ButtonRowsAccessible::Row : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    Row(QAbstractItemView* view, int row)
        : view_(view)
        , row_(row)
    {
    }

    // Removing rows does not drop their interfaces: with 5 rows cut to 3, those for rows 3 and 4
    // stay but report themselves invalid.
    bool isValid() const override { return view_ && view_->model() && row_ < view_->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    // Null until the top-level widget has a native window.
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return checkable() ? QAccessible::CheckBox : QAccessible::Button; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        const QModelIndex index = view_->model()->index(row_, 0);
        switch (kind) {
        case QAccessible::Name: {
            // A valid but empty accessible text still wins over the display text.
            const QVariant named = index.data(Qt::AccessibleTextRole);
            return named.isValid() ? named.toString() : index.data(Qt::DisplayRole).toString();
        }
        case QAccessible::Description:
            return index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // The view gives this rectangle in viewport coordinates, so the viewport, not the view,
        // maps it to the screen.
        const QRect shown = view_->visualRect(view_->model()->index(row_, 0));
        return QRect(view_->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.focusable = true;
        if (checkable()) {
            state.checkable = true;
            // A partially checked row reads as unchecked.
            state.checked = view_->model()->index(row_, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        // Validity is tested first because the rest dereferences the view and model. A row
        // scrolled out of the viewport counts as invisible.
        if (!isValid() || !view_->viewport()->rect().intersects(view_->visualRect(view_->model()->index(row_, 0))))
            state.invisible = true;
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast is needed because the action base sits at another address within the object,
        // and the result travels as a plain `void*`.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {checkable() ? toggleAction() : pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void doAction(const QString& name) override
    {
        // Just the action for the row's present kind is accepted, so a press is ignored once the
        // row has become a check box.
        if (!isValid() || name != actionNames().front())
            return;
        const auto* holder = static_cast<const PressHolder*>(view_->property(pressProperty).value<void*>());
        if (holder && holder->press)
            holder->press(row_);
    }

private:
    // A row with a tick is a check box.
    bool checkable() const
    {
        return isValid() && view_->model()->index(row_, 0).data(Qt::CheckStateRole).isValid();
    }

    QPointer<QAbstractItemView> view_;
    int row_;
};

void ButtonRowsAccessible::mark(QAbstractItemView& view, Press press)
{
    static const bool installed = [] {
        QAccessible::installFactory(buttonRowsFactory);
        return true;
    }();
    (void)installed;
    auto* holder = new PressHolder{std::move(press)};
    view.setProperty(pressProperty, QVariant::fromValue<void*>(holder));
    // The property holds a bare pointer and frees nothing, so the holder is deleted when the view
    // goes. Marking again puts a new holder in use, and the earlier one also stays until then.
    QObject::connect(&view, &QObject::destroyed, [holder] { delete holder; });
    // An interface made for the view before it was marked is a plain one: it goes, and the next
    // question makes ours.
    if (QAccessible::isActive())
        if (auto* made = QAccessible::queryAccessibleInterface(&view); made && !dynamic_cast<ButtonRowsAccessible*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

ButtonRowsAccessible::ButtonRowsAccessible(QAbstractItemView* view)
    : QAccessibleWidget(view, QAccessible::List)
{
}

// Rows stand for positions: when the model changes or is reset, the old ones go.
void ButtonRowsAccessible::followModel() const
{
    // Called from the child queries rather than on a signal, so a replaced model is noticed at the
    // next question.
    auto* model = view()->model();
    if (model == model_)
        return;
    forgetRows();
    QObject::disconnect(modelReset_);
    QObject::disconnect(layoutChanged_);
    model_ = model;
    if (!model)
        return;
    // Both connections have the view as context, which may outlive this interface; the destructor
    // must cut them because the lambdas use `this`.
    modelReset_ = QObject::connect(model, &QAbstractItemModel::modelReset, view(), [this] { forgetRows(); });
    layoutChanged_ = QObject::connect(model, &QAbstractItemModel::layoutChanged, view(), [this] { forgetRows(); });
}

ButtonRowsAccessible::~ButtonRowsAccessible()
{
    QObject::disconnect(modelReset_);
    QObject::disconnect(layoutChanged_);
    forgetRows();
}

QAbstractItemView* ButtonRowsAccessible::view() const { return static_cast<QAbstractItemView*>(widget()); }

void ButtonRowsAccessible::forgetRows() const
{
    // The cache is emptied before the interfaces are deleted, so a lookup meanwhile cannot find an
    // id that is going away.
    const auto ids = rows_.values();
    rows_.clear();
    for (auto id : ids)
        QAccessible::deleteAccessibleInterface(id);
}

int ButtonRowsAccessible::childCount() const
{
    followModel();
    return view()->model() ? view()->model()->rowCount() : 0;
}

QAccessibleInterface* ButtonRowsAccessible::child(int index) const
{
    followModel();
    if (index < 0 || index >= childCount())
        return nullptr;
    // The same position yields the same interface while cached, which `indexOfChild()` relies on
    // when it compares pointers.
    if (auto found = rows_.constFind(index); found != rows_.constEnd())
        return QAccessible::accessibleInterface(*found);
    auto* row = new Row(view(), index);
    // Registering hands the row to Qt's cache, so it is removed by id and not with a plain
    // `delete`.
    rows_.insert(index, QAccessible::registerAccessibleInterface(row));
    return row;
}

int ButtonRowsAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // Searches the rows made so far; an interface that is not among them gives -1.
    for (auto it = rows_.constBegin(); it != rows_.constEnd(); ++it)
        if (QAccessible::accessibleInterface(it.value()) == child)
            return it.key();
    return -1;
}

QAccessibleInterface* ButtonRowsAccessible::childAt(int x, int y) const
{
    // `indexAt` expects viewport coordinates. A point on no item gives an invalid index, hence no
    // child.
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = view()->indexAt(local);
    return index.isValid() ? child(index.row()) : nullptr;
}

} // namespace Ambrel::UI
