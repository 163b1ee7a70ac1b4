/*
 * Keeps a tree of items in step with the node trees it is given, and tells the attached views of
 * each difference. update() fills an empty model in one reset; after that updateChildren() goes
 * down level by level, has arrangeChildren() put the rows in order, and then copies changed
 * fields. byKey_ finds an item anywhere in the tree, so keys must be unique across the whole tree
 * and each insertion and removal must keep the map in step. Indexes carry the item's address, from
 * which node(), index() and parent() find their way.
 */
#include "Ambrel/UI/MainWindow/ProjectSessionFoldersModel.hpp"

#include "Ambrel/UI/Kit/PlainText.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>

namespace Ambrel::UI {

// Items are held by unique_ptr so that their addresses stay the same while rows shift; model
// indexes store those addresses. `parent` is null only for the root, and `row` must equal the
// item's place in the parent's `children` whenever a view can ask.
struct ProjectSessionFoldersModel::Item {
    Node node;
    Item* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Item>> children;

    // Whether the children stand as the nodes do, as they mostly do when only a status changed.
    bool standsAs(const std::vector<Node>& nodes) const
    {
        if (children.size() != nodes.size())
            return false;
        for (std::size_t row = 0; row < nodes.size(); ++row)
            if (children[row]->node.key != nodes[row].key)
                return false;
        return true;
    }

    // Needed after each erase or insert in `children`, from the first place that shifted; parent()
    // and indexOf() would otherwise hand out wrong rows.
    void renumber(std::size_t from = 0)
    {
        for (auto index = from; index < children.size(); ++index)
            children[index]->row = static_cast<int>(index);
    }
};

namespace {

// The node's own fields, without its children, to compare or copy in one step.
template <typename N>
auto ownFields(N& node)
{
    // The tie holds references, so one list serves both to compare and to assign. A field missing
    // here is neither copied into the items nor noticed when it changes.
    return std::tie(node.kind, node.key, node.collapseID, node.name, node.projectID, node.groupID, node.menu,
        node.newSessionTooltip, node.session, node.takesDrops, node.dropGroup, node.dropBefore, node.tooltip,
        node.description, node.count, node.localUser, node.movable);
}

// The node without its children.
ProjectSessionFoldersModel::Node shallow(const ProjectSessionFoldersModel::Node& node)
{
    ProjectSessionFoldersModel::Node copy;
    ownFields(copy) = ownFields(node);
    return copy;
}

} // namespace

ProjectSessionFoldersModel::ProjectSessionFoldersModel(QObject* parent)
    : QAbstractItemModel(parent)
    , root_(std::make_unique<Item>())
{
}

ProjectSessionFoldersModel::~ProjectSessionFoldersModel() = default;

void ProjectSessionFoldersModel::update(const std::vector<Node>& nodes)
{
    // The first fill is one reset: a view lays the whole tree out once, not once per row.
    if (root_->children.empty() && !nodes.empty()) {
        beginResetModel();
        adopt(*root_, nodes);
        endResetModel();
        return;
    }
    updateChildren(*root_, {}, nodes);
}

// Emits nothing itself; update() calls it between the begin and end of a reset. The recursion adds
// a node before its children, so they have an item to hang from.
void ProjectSessionFoldersModel::adopt(Item& parent, const std::vector<Node>& nodes)
{
    for (const auto& node : nodes)
        adopt(append(parent, node), node.children);
}

// Registers the key and adds the item at the end, without children and without a signal: the
// caller must have announced the rows. The row number is taken before push_back(), when the size
// is still the new item's place.
ProjectSessionFoldersModel::Item& ProjectSessionFoldersModel::append(Item& parent, const Node& node)
{
    auto item = std::make_unique<Item>();
    item->node = shallow(node);
    item->parent = &parent;
    item->row = static_cast<int>(parent.children.size());
    byKey_[node.key] = item.get();
    parent.children.push_back(std::move(item));
    return *parent.children.back();
}

// Takes the keys of the item and of all below it out of the map. It must run before the item is
// erased, or byKey_ would keep pointers to freed items.
void ProjectSessionFoldersModel::forget(const Item& item)
{
    byKey_.erase(item.node.key);
    for (const auto& child : item.children)
        forget(*child);
}

void ProjectSessionFoldersModel::updateChildren(Item& parent, const QModelIndex& parentIndex,
    const std::vector<Node>& nodes)
{
    // After this step children and nodes have the same length and the same key at each row, which
    // the loop below relies on when it pairs them by number.
    if (!parent.standsAs(nodes))
        arrangeChildren(parent, parentIndex, nodes);
    for (std::size_t row = 0; row < nodes.size(); ++row) {
        const auto& node = nodes[row];
        Item& item = *parent.children[row];
        if (ownFields(item.node) != ownFields(node)) {
            ownFields(item.node) = ownFields(node);
            const auto index = createIndex(static_cast<int>(row), 0, &item);
            emit dataChanged(index, index);
        }
        // Also entered when only the old item has children, so that those are removed.
        if (!node.children.empty() || !item.children.empty())
            updateChildren(item, createIndex(static_cast<int>(row), 0, &item), node.children);
    }
}

// Removes, inserts and moves rows until they stand in the order of the nodes' keys.
void ProjectSessionFoldersModel::arrangeChildren(Item& parent, const QModelIndex& parentIndex,
    const std::vector<Node>& nodes)
{
    // New rows under a parent that had none come in one insertion.
    if (parent.children.empty()
        && std::ranges::none_of(nodes, [this](const Node& node) { return byKey_.contains(node.key); })) {
        // The range is inclusive: three nodes are rows 0 to 2. `nodes` is not empty here, because
        // with neither children nor nodes standsAs() holds and this method is not called. The new
        // rows' own children follow when updateChildren() descends.
        beginInsertRows(parentIndex, 0, static_cast<int>(nodes.size()) - 1);
        for (const auto& node : nodes)
            append(parent, node);
        endInsertRows();
        return;
    }
    std::set<std::string_view> wanted;
    for (const auto& node : nodes)
        wanted.insert(node.key);
    // Rows that went, from the end so that the rows before keep their numbers.
    for (auto row = static_cast<int>(parent.children.size()) - 1; row >= 0; --row) {
        // For rows A B C D and wanted keys A and C, row 3 goes first and then row 1, each with a
        // number that still fits.
        if (wanted.contains(parent.children[row]->node.key))
            continue;
        beginRemoveRows(parentIndex, row, row);
        forget(*parent.children[row]);
        parent.children.erase(parent.children.begin() + row);
        parent.renumber(row);
        endRemoveRows();
    }

    // At the start of each pass the rows before `row` are final, so a pass changes nothing above
    // it.
    for (std::size_t row = 0; row < nodes.size(); ++row) {
        const auto& node = nodes[row];
        const auto at = static_cast<int>(row);
        const auto found = byKey_.find(node.key);
        // A key may move between parents, as a session filed elsewhere does.
        if (found != byKey_.end() && found->second->parent != &parent) {
            Item& moved = *found->second;
            Item& from = *moved.parent;
            // A change of parent is announced as a removal there and, further down, an insertion
            // here. The row's descendants go with it and are built again by updateChildren().
            beginRemoveRows(indexOf(from), moved.row, moved.row);
            forget(moved);
            // Read before the erase, which destroys the item that `moved` refers to.
            const auto fromRow = moved.row;
            from.children.erase(from.children.begin() + fromRow);
            from.renumber(fromRow);
            endRemoveRows();
        }
        // Looked up again, because the branch above may have just taken the key out of the map.
        const auto current = byKey_.find(node.key);
        if (current == byKey_.end()) {
            beginInsertRows(parentIndex, at, at);
            auto item = std::make_unique<Item>();
            item->node = shallow(node);
            item->parent = &parent;
            byKey_[node.key] = item.get();
            parent.children.insert(parent.children.begin() + at, std::move(item));
            parent.renumber(row);
            endInsertRows();
        } else if (current->second->row != at) {
            // The places before `at` are settled, so with unique keys the row comes from further
            // down and the target needs no correction for its own removal. To turn A B C into C A
            // B, C moves from 2 to 0, the rows are renumbered, and A and B already stand right.
            const auto from = current->second->row;
            beginMoveRows(parentIndex, from, from, parentIndex, at);
            auto item = std::move(parent.children[from]);
            parent.children.erase(parent.children.begin() + from);
            parent.children.insert(parent.children.begin() + at, std::move(item));
            parent.renumber(std::min<std::size_t>(row, from));
            endMoveRows();
        }
    }
}

const ProjectSessionFoldersModel::Node* ProjectSessionFoldersModel::node(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    return &static_cast<const Item*>(index.internalPointer())->node;
}

QModelIndex ProjectSessionFoldersModel::indexOfKey(const std::string& key) const
{
    const auto found = byKey_.find(key);
    return found == byKey_.end() ? QModelIndex() : indexOf(*found->second);
}

QModelIndex ProjectSessionFoldersModel::indexOf(const Item& item) const
{
    // The root stands for the invalid index in Qt's models, so top-level rows get an invalid
    // parent through parent().
    if (&item == root_.get())
        return {};
    return createIndex(item.row, 0, const_cast<Item*>(&item));
}

QModelIndex ProjectSessionFoldersModel::index(int row, int column, const QModelIndex& parent) const
{
    const Item* owner = parent.isValid() ? static_cast<const Item*>(parent.internalPointer()) : root_.get();
    if (column != 0 || row < 0 || row >= static_cast<int>(owner->children.size()))
        return {};
    return createIndex(row, 0, owner->children[row].get());
}

QModelIndex ProjectSessionFoldersModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    return indexOf(*static_cast<const Item*>(child.internalPointer())->parent);
}

int ProjectSessionFoldersModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only the first column has children.
    if (parent.column() > 0)
        return 0;
    const Item* owner = parent.isValid() ? static_cast<const Item*>(parent.internalPointer()) : root_.get();
    return static_cast<int>(owner->children.size());
}

int ProjectSessionFoldersModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant ProjectSessionFoldersModel::data(const QModelIndex& index, int role) const
{
    const Node* shown = node(index);
    if (!shown)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownName(shown->name);
    case Qt::AccessibleDescriptionRole:
        // For a session the status mark's tooltip is the description, so a screen reader is told
        // the state that is otherwise only painted.
        if (shown->session)
            return shownLine(shown->session->mark.tooltip);
        return shown->description.empty() ? QVariant() : shownLine(shown->description);
    case Qt::ToolTipRole:
        if (shown->session)
            return plainToolTip(shownLine(shown->session->tooltip));
        return shown->tooltip.empty() ? QVariant() : plainToolTip(shownLine(shown->tooltip));
    default:
        return {};
    }
}

Qt::ItemFlags ProjectSessionFoldersModel::flags(const QModelIndex& index) const
{
    const Node* shown = node(index);
    if (!shown)
        return Qt::NoItemFlags;
    // Only sessions can be selected, and only movable ones dragged. No row is marked as a drop
    // target, because the view decides about drops itself from the node.
    if (shown->kind == Node::Kind::Session)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | (shown->movable ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
    return Qt::ItemIsEnabled;
}

} // namespace Ambrel::UI
