#pragma once

#include "AmbrelProtocol/FileEntry.hpp"

#include <QAbstractListModel>

#include <vector>

namespace Ambrel::UI {

// The entries of the remote Files page's listed folder: the name for display and for assistive
// tools, and whether it is a folder. Replaced whole at each listing.
class RemoteFileListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IsDirectoryRole = Qt::UserRole + 1,
    };

    explicit RemoteFileListModel(QObject* parent = nullptr);

    // Resets the list only when the entries differ from those shown.
    void setEntries(const std::vector<AmbrelProtocol::FileEntry>& entries);
    const AmbrelProtocol::FileEntry& entry(int row) const { return entries_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<AmbrelProtocol::FileEntry> entries_;
};

} // namespace Ambrel::UI
