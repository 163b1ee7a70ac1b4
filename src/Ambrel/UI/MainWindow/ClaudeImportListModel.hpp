#pragma once

#include "Ambrel/UIModels/MainWindow/ClaudeImportViewModel.hpp"

#include <QAbstractListModel>

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The import sheet's list as one column: each folder's header row, then its candidates' rows.
// A header is named by its button's title ("Select All") and described by the folder; a
// candidate is named by its title and carries its tick. Ticks and titles change rows in place;
// other changes (a search, a new scan) reset the list.
// Without Q_OBJECT: moc cannot read the candidates' header, and the model adds no signals.
class ClaudeImportListModel : public QAbstractListModel {
public:
    enum Role {
        IsFolderRole = Qt::UserRole + 1,
        // The folder's path, or the candidate's first prompt (absent when it says no more).
        SecondLineRole,
        // The candidate's relative time and message count.
        DetailRole,
        InUseRole,
        // Whether the candidate has a second line, read without making its text.
        HasSecondLineRole,
    };

    explicit ClaudeImportListModel(QObject* parent = nullptr);

    void setFolders(const std::vector<ClaudeImportViewModel::Folder>& folders);
    bool isFolder(int row) const;
    // The folder's cwd for a header, the candidate's id otherwise.
    const std::string& key(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Place {
        std::size_t folder;
        // The candidate's place in its folder; none for the header.
        std::optional<std::size_t> row;
    };

    bool sameShape(const std::vector<ClaudeImportViewModel::Folder>& folders) const;
    const ClaudeImportViewModel::Row& candidate(const Place& place) const;

    std::vector<ClaudeImportViewModel::Folder> folders_;
    std::vector<Place> places_;
};

} // namespace Ambrel::UI
