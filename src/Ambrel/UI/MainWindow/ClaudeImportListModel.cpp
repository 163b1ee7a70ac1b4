/*
 * Flattens folders and their candidates into a single column of rows. `places_` maps each list row
 * to a folder and, for a candidate, to its place in that folder, while `folders_` holds the
 * content; every read goes from row to place to content. `setFolders` is the one writer. When the
 * identities still line up it keeps `places_` and patches content in place, otherwise it rebuilds
 * both inside a model reset, since places are bare indexes that mean nothing against another list.
 */
#include "Ambrel/UI/MainWindow/ClaudeImportListModel.hpp"

#include "Ambrel/UI/Kit/PlainText.hpp"

namespace Ambrel::UI {

ClaudeImportListModel::ClaudeImportListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// Compares identity alone: folder order, each `cwd`, the row counts and each `id`. Titles, ticks
// and paths are left out, so a change in those still counts as the same shape. The same ids in
// another order do not.
bool ClaudeImportListModel::sameShape(const std::vector<ClaudeImportViewModel::Folder>& folders) const
{
    if (folders.size() != folders_.size())
        return false;
    for (std::size_t folder = 0; folder < folders.size(); ++folder) {
        const auto& rows = folders[folder].rows;
        const auto& shown = folders_[folder].rows;
        if (folders[folder].cwd != folders_[folder].cwd || rows.size() != shown.size())
            return false;
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (rows[row].id != shown[row].id)
                return false;
    }
    return true;
}

void ClaudeImportListModel::setFolders(const std::vector<ClaudeImportViewModel::Folder>& folders)
{
    if (folders == folders_)
        return;
    if (!sameShape(folders)) {
        // Both vectors change between begin and end, so a view can't read new folders through old
        // places. Folders with two rows and one row give the places {0, none}, {0, 0}, {0, 1}, {1,
        // none}, {1, 0}: five list rows.
        beginResetModel();
        folders_ = folders;
        places_.clear();
        for (std::size_t folder = 0; folder < folders_.size(); ++folder) {
            places_.push_back({folder, std::nullopt});
            for (std::size_t row = 0; row < folders_[folder].rows.size(); ++row)
                places_.push_back({folder, row});
        }
        endResetModel();
        return;
    }
    // The changed rows only: a tick repaints its row and its folder's header.
    for (std::size_t row = 0; row < places_.size(); ++row) {
        // `sameShape` has passed, so this place is a valid index in the shown folders and in the
        // new ones.
        const Place& place = places_[row];
        const auto& before = folders_[place.folder];
        const auto& after = folders[place.folder];
        const bool same = place.row ? before.rows[*place.row] == after.rows[*place.row]
                                    : before.name == after.name && before.path == after.path
                && before.toggleTitle == after.toggleTitle;
        if (same)
            continue;
        // A header's update takes over the new texts but moves the old rows back in. Those rows
        // come later in `places_` and must still differ from the new ones when their turn comes;
        // assigning the whole folder here would make them compare equal and go unreported.
        if (place.row)
            folders_[place.folder].rows[*place.row] = after.rows[*place.row];
        else
            folders_[place.folder] = {after.cwd, after.name, after.path, after.toggleTitle, std::move(folders_[place.folder].rows)};
        // The content is written before the signal, because a view may call `data` while handling
        // it.
        const QModelIndex changed = index(static_cast<int>(row));
        emit dataChanged(changed, changed);
    }
}

// `at` throws on a row outside the list; a negative row becomes a huge index and throws as well.
bool ClaudeImportListModel::isFolder(int row) const
{
    return !places_.at(static_cast<std::size_t>(row)).row.has_value();
}

// The reference points into `folders_`, so copy the string if it must outlast the next
// `setFolders`.
const std::string& ClaudeImportListModel::key(int row) const
{
    const Place& place = places_.at(static_cast<std::size_t>(row));
    return place.row ? candidate(place).id : folders_[place.folder].cwd;
}

// Needs a candidate's place: a header's has no `row` to dereference.
const ClaudeImportViewModel::Row& ClaudeImportListModel::candidate(const Place& place) const
{
    return folders_[place.folder].rows[*place.row];
}

int ClaudeImportListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent, which is itself a row, has no children.
    return parent.isValid() ? 0 : static_cast<int>(places_.size());
}

Qt::ItemFlags ClaudeImportListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!isFolder(index.row()))
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant ClaudeImportListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Place& place = places_[static_cast<std::size_t>(index.row())];
    if (!place.row) {
        const auto& folder = folders_[place.folder];
        switch (role) {
        case Qt::DisplayRole: return shownName(folder.name);
        // The button's title travels in this role; the view reads it both to paint the button and
        // to find its area for a click.
        case Qt::AccessibleTextRole: return QString::fromStdString(folder.toggleTitle);
        case Qt::AccessibleDescriptionRole: return shownName(folder.name);
        case IsFolderRole: return true;
        case SecondLineRole: return shownName(folder.path);
        default: return {};
        }
    }
    const auto& row = candidate(place);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return shownName(row.title);
    case Qt::AccessibleDescriptionRole: return shownLine(row.tooltip);
    case Qt::ToolTipRole: return plainToolTip(shownLine(row.tooltip));
    case Qt::CheckStateRole: return row.selected ? Qt::Checked : Qt::Unchecked;
    case IsFolderRole: return false;
    // An invalid value, unlike an empty string, tells the painter to leave the line out.
    case SecondLineRole: return row.firstPrompt ? QVariant(shownLine(*row.firstPrompt)) : QVariant();
    case DetailRole: return shownLine(row.detail);
    case InUseRole: return row.inUse;
    // Rests on the same optional as `SecondLineRole`, so the height a row asks for agrees with the
    // lines painted in it.
    case HasSecondLineRole: return row.firstPrompt.has_value();
    default: return {};
    }
}

} // namespace Ambrel::UI
