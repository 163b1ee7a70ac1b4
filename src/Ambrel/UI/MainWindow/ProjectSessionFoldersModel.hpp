#pragma once

#include "Ambrel/UIModels/MainWindow/ProjectSessionFoldersViewModel.hpp"

#include <QAbstractItemModel>

#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The session tree as an item model, one column. Rows are matched by their node key when a new
// tree arrives: kept rows are updated in place and moved, so views keep their expansion and
// selection; only rows that came or went are inserted or removed.
class ProjectSessionFoldersModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using Node = ProjectSessionFoldersViewModel::Node;

    explicit ProjectSessionFoldersModel(QObject* parent = nullptr);
    ~ProjectSessionFoldersModel() override;

    void update(const std::vector<Node>& nodes);

    // The node of an index (without its children); null for the root.
    const Node* node(const QModelIndex& index) const;
    QModelIndex indexOfKey(const std::string& key) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Item;

    // Builds the items of the nodes and their children under a parent no view has seen yet.
    void adopt(Item& parent, const std::vector<Node>& nodes);
    Item& append(Item& parent, const Node& node);
    void updateChildren(Item& parent, const QModelIndex& parentIndex, const std::vector<Node>& nodes);
    void arrangeChildren(Item& parent, const QModelIndex& parentIndex, const std::vector<Node>& nodes);
    QModelIndex indexOf(const Item& item) const;
    void forget(const Item& item);

    std::unique_ptr<Item> root_;
    std::unordered_map<std::string, Item*> byKey_;
};

} // namespace Ambrel::UI
