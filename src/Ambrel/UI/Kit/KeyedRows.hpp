#pragma once

#include <QBoxLayout>
#include <QWidget>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Ambrel::UI {

// Keeps one row widget per key in a box layout, so a list can show new models without being
// rebuilt: a row whose model is unchanged is left alone, a changed one re-renders in place,
// rows move without being made again, and only rows of new keys are made.
//
// `Row` is a QWidget with `using Model = ...` (comparable with ==) and `render(const Model&)`.
// The rows sit in the layout from position `first` on; the host keeps what lies before.
template <typename Row>
class KeyedRows {
public:
    using Model = typename Row::Model;
    using KeyOf = std::function<std::string(const Model&)>;
    using Make = std::function<Row*(const Model&)>;

    KeyedRows(QBoxLayout& layout, KeyOf keyOf, Make make = [](const Model&) { return new Row; }, int first = 0)
        : layout_(layout)
        , keyOf_(std::move(keyOf))
        , make_(std::move(make))
        , first_(first)
    {
    }

    // Shows one row per model, in order. Of models with the same key only the first shows.
    void render(const std::vector<Model>& models)
    {
        std::vector<std::pair<std::string, const Model*>> wanted;
        std::unordered_set<std::string> keys;
        for (const auto& model : models) {
            auto key = keyOf_(model);
            if (keys.insert(key).second)
                wanted.emplace_back(std::move(key), &model);
        }
        removeRowsNotIn(keys);
        for (std::size_t index = 0; index < wanted.size(); ++index)
            place(wanted[index].first, *wanted[index].second, first_ + static_cast<int>(index));
        order_.clear();
        for (auto& [key, model] : wanted)
            order_.push_back(std::move(key));
    }

    // The row of a key, or null.
    Row* row(const std::string& key) const
    {
        auto found = rows_.find(key);
        return found == rows_.end() ? nullptr : found->second.row;
    }

    std::size_t size() const { return order_.size(); }
    const std::vector<std::string>& keys() const { return order_; }

private:
    struct Entry {
        Row* row;
        Model model;
    };

    void removeRowsNotIn(const std::unordered_set<std::string>& keys)
    {
        for (auto entry = rows_.begin(); entry != rows_.end();) {
            if (keys.contains(entry->first)) {
                ++entry;
                continue;
            }
            layout_.removeWidget(entry->second.row);
            // The row belongs to the layout's widget; it goes now so that positions count true.
            delete entry->second.row;
            entry = rows_.erase(entry);
        }
    }

    void place(const std::string& key, const Model& model, int position)
    {
        auto found = rows_.find(key);
        if (found == rows_.end()) {
            Row* row = make_(model);
            row->render(model);
            layout_.insertWidget(position, row);
            rows_.emplace(key, Entry{row, model});
            return;
        }
        auto& entry = found->second;
        if (!(entry.model == model)) {
            entry.row->render(model);
            entry.model = model;
        }
        auto* item = layout_.itemAt(position);
        if (!item || item->widget() != entry.row) {
            layout_.removeWidget(entry.row);
            layout_.insertWidget(position, entry.row);
        }
    }

    QBoxLayout& layout_;
    KeyOf keyOf_;
    Make make_;
    int first_;
    std::unordered_map<std::string, Entry> rows_;
    std::vector<std::string> order_;
};

} // namespace Ambrel::UI
