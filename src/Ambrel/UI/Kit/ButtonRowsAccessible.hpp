#pragma once

#include <QAccessibleWidget>
#include <QAbstractItemModel>
#include <QHash>
#include <QPointer>

#include <functional>

class QAbstractItemView;

namespace Ambrel::UI {

// Assistive tools see a list whose rows act as buttons as a list of push buttons: each row
// named by its Qt::AccessibleTextRole (or its text), at its place on screen, with a press
// action that calls `press` with the row. A row with a Qt::CheckStateRole is a check box with
// that state, and its toggle action calls `press`. Install with `install` once per program.
class ButtonRowsAccessible : public QAccessibleWidget {
public:
    using Press = std::function<void(int row)>;

    // Marks a view whose rows are buttons, best before it is named or shown.
    static void mark(QAbstractItemView& view, Press press);

    explicit ButtonRowsAccessible(QAbstractItemView* view);
    ~ButtonRowsAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    class Row;

    QAbstractItemView* view() const;
    void followModel() const;
    void forgetRows() const;

    mutable QPointer<QAbstractItemModel> model_;
    mutable QMetaObject::Connection modelReset_;
    mutable QMetaObject::Connection layoutChanged_;
    mutable QHash<int, QAccessible::Id> rows_;
};

} // namespace Ambrel::UI
