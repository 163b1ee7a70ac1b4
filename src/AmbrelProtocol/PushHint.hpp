#pragma once

#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

// Asks the relay for a push notification on the recipient device. The notice's content is
// sealed for the recipient, so the relay sees only the category and the grouping keys.
struct PushHint {
    enum class Category { Approval, Question, Done, Info };

    Category category = Category::Info;
    std::optional<std::string> collapseId;
    std::optional<std::string> threadId;
    std::string sealed;
    bool operator==(const PushHint&) const = default;
};

std::string toWire(PushHint::Category category);
// Exact, case-sensitive; absent for any other text.
std::optional<PushHint::Category> pushCategoryFromWire(std::string_view text);

Foundation::WireTableView<PushHint::Category> wireTable(PushHint::Category);
void mapping(Foundation::FieldIO& io, PushHint& hint);

} // namespace AmbrelProtocol
