#pragma once

#include "Ambrel/UIModels/SyncViews/ProjectFileSyncPanelViewModel.hpp"

#include <QAbstractListModel>
#include <QIcon>

#include <vector>

namespace Ambrel::UI {

// The rows of one folder sync pane: an entry's name for display and for assistive tools, its
// detail line and whether it is a folder. Replaced whole at each listing.
class SyncEntryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        DetailRole = Qt::UserRole + 1,
        IsDirectoryRole,
    };

    explicit SyncEntryListModel(QObject* parent = nullptr);

    // Resets the list only when the rows differ from those shown.
    void setRows(const std::vector<ProjectFileSyncPanelViewModel::Row>& rows);
    const ProjectFileSyncPanelViewModel::Row& row(int index) const { return rows_.at(std::size_t(index)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<ProjectFileSyncPanelViewModel::Row> rows_;
};

} // namespace Ambrel::UI
