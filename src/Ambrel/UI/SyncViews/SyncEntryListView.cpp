/*
 * Paints the rows of a sync pane and turns mouse, keyboard and tooltip events into two signals,
 * one for a row's menu and one for opening a folder. Painting and hit testing share arrowArea(),
 * so the arrow that is drawn and the area that reacts stay together. What a row shows, and whether
 * it is a folder, is read through the model's roles; the view itself keeps no row data.
 */
#include "Ambrel/UI/SyncViews/SyncEntryListView.hpp"

#include "Ambrel/UI/Kit/PaintedRowList.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/SyncViews/SyncEntryListModel.hpp"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace Ambrel::UI {

namespace {

constexpr int arrowWidth = 28;
constexpr int iconSize = 16;
constexpr int padding = 8;

// For a row from x 0 with width 200, right() is 199, so the area starts at 171 and covers 171 to
// 198 over the full row height.
QRect arrowArea(const QRect& row)
{
    return QRect(row.right() - arrowWidth, row.top(), arrowWidth, row.height());
}

// Draws a row: the icon, the name on one line cut in the middle, the detail line under it in the
// secondary ink, and a folder's arrow at the trailing edge.
class SyncEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws only the background and selection; icon, texts and arrow are then placed by
    // hand.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // initStyleOption() has filled in text and icon. Left there, the style would draw them a
        // second time under the ones painted below.
        background.text.clear();
        background.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        const auto& theme = Theme::get();
        const bool folder = index.data(SyncEntryListModel::IsDirectoryRole).toBool();
        // A folder gives up arrowWidth at the right, so its texts are cut before the arrow; a file
        // gives up only the padding.
        QRect content = option.rect.adjusted(padding, 0, -(folder ? arrowWidth : padding), 0);
        const auto icon = index.data(Qt::DecorationRole).value<QIcon>();
        const QRect iconRect(content.left(), content.center().y() - iconSize / 2, iconSize, iconSize);
        icon.paint(painter, iconRect, Qt::AlignCenter, option.state & QStyle::State_Enabled ? QIcon::Normal : QIcon::Disabled);
        // With the row at x 0 the icon covers 8 to 23, so the texts start at 31.
        content.setLeft(iconRect.right() + padding);

        const QString detail = index.data(SyncEntryListModel::DetailRole).toString();
        const QFont nameFont = theme.font(12);
        const QFont detailFont = theme.font(10.5);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics detailMetrics(detailFont);
        // Both lines are centred as one block. In a 38 high row at y 0 the centre is 18: line
        // heights of 16 and 14 total 30, so the name starts at 3 and the detail at 19. Without a
        // detail the name alone starts at 10.
        const int total = nameMetrics.height() + (detail.isEmpty() ? 0 : detailMetrics.height());
        int top = content.center().y() - total / 2;
        // The view paints its other rows with the same painter, so font and pen are put back at
        // the end.
        painter->save();
        painter->setFont(nameFont);
        painter->setPen(option.palette.color(
            option.state & QStyle::State_Enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        const QString name = nameMetrics.elidedText(index.data().toString(), Qt::ElideMiddle, content.width());
        painter->drawText(QRect(content.left(), top, content.width(), nameMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, name);
        top += nameMetrics.height();
        if (!detail.isEmpty()) {
            painter->setFont(detailFont);
            painter->setPen(theme.color(Palette::secondary));
            painter->drawText(QRect(content.left(), top, content.width(), detailMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(detail, Qt::ElideRight, content.width()));
        }
        if (folder) {
            const QRect arrow = arrowArea(option.rect);
            const QPixmap chevron = theme.symbol("chevron.right", theme.color(Palette::secondary), 12);
            // The offset is half the symbol size of 12, which centres the chevron in the arrow
            // area.
            painter->drawPixmap(arrow.center() - QPoint(6, 6), chevron);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), SyncEntryListView::rowHeight};
    }
};

} // namespace

SyncEntryListView::SyncEntryListView(QWidget* parent)
    : QListView(parent)
{
    // The view does not take ownership of a delegate, so it is made a child of the view to be
    // deleted with it.
    setItemDelegate(new SyncEntryDelegate(this));
    setUpPaintedRowList(*this);
}

bool SyncEntryListView::isFolder(const QModelIndex& index) const
{
    return index.isValid() && index.data(SyncEntryListModel::IsDirectoryRole).toBool();
}

// Empty for files and invalid indexes. An empty rectangle contains no point, so callers can test a
// position without checking the row first.
QRect SyncEntryListView::openFolderArea(const QModelIndex& index) const
{
    if (!isFolder(index))
        return {};
    return arrowArea(visualRect(index));
}

void SyncEntryListView::mouseReleaseEvent(QMouseEvent* event)
{
    // Row and arrow hit are worked out before the base class handles the release, so they describe
    // the list as it was under the pointer.
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool clicked = event->button() == Qt::LeftButton && index.isValid() && isEnabled();
    const bool onArrow = clicked && openFolderArea(index).contains(event->position().toPoint());
    QListView::mouseReleaseEvent(event);
    if (!clicked)
        return;
    // The handlers may list the folder again, which replaces every row: they come last.
    if (onArrow)
        emit openFolderRequested(index.row());
    else
        emit menuRequested(index.row(), event->globalPosition().toPoint());
}

void SyncEntryListView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    // Makes the row current, so that keyboard use goes on from the row whose menu was asked for.
    setCurrentIndex(index);
    emit menuRequested(index.row(), event->globalPos());
}

void SyncEntryListView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex index = currentIndex();
    const bool opens = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    // Other keys, such as the arrows, keep their normal list behaviour, as does every key when no
    // row is current.
    if (!opens || !index.isValid()) {
        QListView::keyPressEvent(event);
        return;
    }
    // There is no pointer position to use, so the menu is placed at the row's lower left corner.
    // visualRect() is in viewport coordinates, hence the mapping through viewport().
    emit menuRequested(index.row(), viewport()->mapToGlobal(visualRect(index).bottomLeft()));
}

bool SyncEntryListView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QListView::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    // The arrow lies inside the row, so it has to be tested before the row's own tooltip.
    if (openFolderArea(index).contains(help->pos()))
        QToolTip::showText(help->globalPos(), QStringLiteral("Open folder"), viewport());
    else if (index.isValid())
        QToolTip::showText(help->globalPos(), index.data(Qt::ToolTipRole).toString(), viewport());
    else
        QToolTip::hideText();
    // Marks the event as handled, so the default tooltip does not replace this one.
    return true;
}

} // namespace Ambrel::UI
