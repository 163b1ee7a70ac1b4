/*
 * Keeps a copy of one pane's rows and answers the role queries of the view and its delegate from
 * it. The rows change only in setRows(), inside a model reset.
 */
#include "Ambrel/UI/SyncViews/SyncEntryListModel.hpp"

#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

namespace Ambrel::UI {

SyncEntryListModel::SyncEntryListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void SyncEntryListModel::setRows(const std::vector<ProjectFileSyncPanelViewModel::Row>& rows)
{
    // A reset clears the view's current row and selection, so an unchanged listing must not cause
    // one.
    if (rows == rows_)
        return;
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

int SyncEntryListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SyncEntryListModel::data(const QModelIndex& index, int role) const
{
    // Stale or foreign indexes past the end get an empty value instead of reading outside rows_.
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const auto& shown = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownName(shown.entry.name);
    case Qt::AccessibleDescriptionRole:
    case DetailRole:
        return shownLine(shown.detail);
    case Qt::ToolTipRole:
        return plainToolTip(shownLine(shown.entry.path));
    case Qt::DecorationRole: {
        // Drawn in the appearance of the moment: the theme keeps the pictures.
        const auto& theme = Theme::get();
        return shown.entry.isDirectory ? QIcon(theme.symbol("folder", theme.color(Palette::accent), 16))
                                       : QIcon(theme.symbol("doc", theme.color(Palette::secondary), 16));
    }
    case IsDirectoryRole:
        return shown.entry.isDirectory;
    default:
        return {};
    }
}

} // namespace Ambrel::UI
