/*
 * Paints the rows of a remote folder and turns clicks, keys and presses from assistive tools into
 * one signal, rowActivated. The delegate reads the name and the folder flag from the model by role
 * and takes colours, font and symbols from the theme, while the view decides what counts as an
 * activation. The signal carries only a row number, so a receiver must look the entry up before
 * the model changes.
 */
#include "Ambrel/UI/Workspace/RemoteFileListView.hpp"

#include "Ambrel/UI/Kit/ButtonRowsAccessible.hpp"
#include "Ambrel/UI/Kit/PaintedRowList.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Workspace/RemoteFileListModel.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace Ambrel::UI {

namespace {

constexpr int paddingX = 14;
constexpr int symbolSize = 15;

class RemoteFileDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto& theme = Theme::get();
        painter->save();
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            painter->fillRect(option.rect, theme.color(Palette::selection));
        const bool folder = index.data(RemoteFileListModel::IsDirectoryRole).toBool();
        const QColor tint = theme.color(folder ? Palette::accent : Palette::ink);
        QRect content = option.rect.adjusted(paddingX, 0, -paddingX, 0);
        // In a 28-pixel row starting at 0 the centre is 13, so the symbol starts at 13 - 7 + 1 = 7
        // and covers 7 to 21.
        painter->drawPixmap(content.left(), content.center().y() - symbolSize / 2 + 1,
            theme.symbol(folder ? "folder.fill" : "doc.text", tint, symbolSize));
        // The name starts 14 + 15 + 6 = 35 pixels from the row's left edge, and is elided to the
        // width that remains.
        content.setLeft(content.left() + symbolSize + 6);
        painter->setFont(theme.font(13));
        painter->setPen(tint);
        painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, content.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), RemoteFileListView::rowHeight};
    }
};

} // namespace

RemoteFileListView::RemoteFileListView(QWidget* parent)
    : QListView(parent)
{
    ButtonRowsAccessible::mark(*this, [this](int row) { emit rowActivated(row); });
    setObjectName(QStringLiteral("remoteFileList"));
    setAccessibleName(QStringLiteral("Files"));
    setItemDelegate(new RemoteFileDelegate(this));
    setUpPaintedRowList(*this);
    viewport()->setAutoFillBackground(false);
}

void RemoteFileListView::mouseReleaseEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Decided before the base handler runs, since slots called from it could change the model or
    // disable the view. The signal goes out afterwards, when the view has finished with the
    // release.
    const bool clicked = event->button() == Qt::LeftButton && index.isValid() && isEnabled();
    QListView::mouseReleaseEvent(event);
    if (clicked)
        emit rowActivated(index.row());
}

void RemoteFileListView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex index = currentIndex();
    const bool activates = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // Other keys, and activation keys without a current row, keep the list's normal behaviour,
    // such as moving with the arrows.
    if (!activates || !index.isValid()) {
        QListView::keyPressEvent(event);
        return;
    }
    emit rowActivated(index.row());
}

} // namespace Ambrel::UI
