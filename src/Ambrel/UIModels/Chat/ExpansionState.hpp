#pragma once

#include <string>
#include <unordered_set>

namespace Ambrel::UI {

// Which collapsible rows the user opened, by row id. It outlives the row widgets, which a long
// list drops and builds again as they scroll by, so a row keeps its expansion as long as its id
// stays in the list. Everything starts collapsed.
class ExpansionState {
public:
    bool isOpen(const std::string& id) const { return open_.contains(id); }
    void setOpen(const std::string& id, bool open)
    {
        if (open)
            open_.insert(id);
        else
            open_.erase(id);
    }
    // Forgets the rows whose ids are gone.
    template <typename Keep>
    void keepOnly(Keep&& keep)
    {
        std::erase_if(open_, [&](const std::string& id) { return !keep(id); });
    }

private:
    std::unordered_set<std::string> open_;
};

} // namespace Ambrel::UI
