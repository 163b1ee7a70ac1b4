/*
 * Holds a flat copy of one folder's entries and serves them to a list view by role. New contents
 * come in through setEntries(), which swaps the whole vector inside a model reset.
 */
#include "Ambrel/UI/Workspace/RemoteFileListModel.hpp"

#include "Ambrel/UI/Kit/PlainText.hpp"

namespace Ambrel::UI {

RemoteFileListModel::RemoteFileListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void RemoteFileListModel::setEntries(const std::vector<AmbrelProtocol::FileEntry>& entries)
{
    // A reset makes views drop their selection and current row, so an unchanged listing must not
    // cause one.
    if (entries == entries_)
        return;
    beginResetModel();
    entries_ = entries;
    endResetModel();
}

int RemoteFileListModel::rowCount(const QModelIndex& parent) const
{
    // Rows of a flat list have no children, so a valid parent reports none.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant RemoteFileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto& shown = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownName(shown.name);
    case IsDirectoryRole:
        return shown.isDirectory;
    default:
        return {};
    }
}

} // namespace Ambrel::UI
