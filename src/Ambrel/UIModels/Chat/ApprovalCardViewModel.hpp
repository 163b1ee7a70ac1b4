#pragma once

#include "AmbrelProtocol/DecisionState.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What an approval card shows: the request, and its option buttons while it is open, else
// its outcome.
struct ApprovalCardViewModel {
    enum class Decision { Pending, Resolved, Cancelled };
    struct Button {
        std::string id;
        std::string name;
        // A rejecting option, drawn in the danger colour.
        bool danger = false;
        bool operator==(const Button&) const = default;
    };

    std::string title;
    std::optional<std::string> subject;
    std::optional<std::string> explanation;
    std::vector<AmbrelProtocol::FileDiff> diffs;
    Decision decision = Decision::Pending;
    // The first allow-once option, else the first option; the full-width button.
    std::optional<Button> primary;
    // Every other option in the agent's order, leaving out those sharing the primary's id.
    std::vector<Button> others;
    // Resolved: the choice, and " · " with who decided when known; cancelled: "Cancelled".
    std::string outcome;
    bool allowed = false;

    static ApprovalCardViewModel make(const AmbrelProtocol::ApprovalItem& approval);

    bool operator==(const ApprovalCardViewModel&) const = default;
};

} // namespace Ambrel::UI
