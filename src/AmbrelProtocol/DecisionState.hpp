#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/ToolCallItem.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace AmbrelProtocol {

// The state of an agent's request to the user: pending, answered or ended without an answer.
struct DecisionState {
    struct Pending {
        bool operator==(const Pending&) const = default;
    };
    struct Resolved {
        // The answer as text: an approval's option name, or a question's built choice.
        std::string choice;
        // Whether the answer lets the agent go ahead.
        bool allowed = true;
        // Who answered: "Mac", or the name of the answering device.
        std::optional<std::string> by;
        bool operator==(const Resolved&) const = default;
    };
    struct Cancelled {
        bool operator==(const Cancelled&) const = default;
    };

    std::variant<Pending, Resolved, Cancelled> value;

    bool isPending() const { return std::holds_alternative<Pending>(value); }
    // The answer when resolved, else null.
    const Resolved* resolved() const { return std::get_if<Resolved>(&value); }

    bool operator==(const DecisionState&) const = default;
};

// Reading never fails on the state text: anything but "resolved" and "cancelled" is pending,
// so a state a newer host invents shows as still open. A resolved state without "allowed"
// reads as allowed.
void mapping(Foundation::FieldIO& io, DecisionState& state);

enum class ApprovalOptionKind { AllowOnce, AllowAlways, RejectOnce, RejectAlways, Choice };

std::string toWire(ApprovalOptionKind kind);
std::optional<ApprovalOptionKind> approvalOptionKindFromWire(std::string_view text);
// Whether choosing an option of this kind lets the agent go ahead; only the two reject
// kinds do not.
bool isAllowing(ApprovalOptionKind kind);

Foundation::WireTableView<ApprovalOptionKind> wireTable(ApprovalOptionKind);

// One offered answer to a permission request.
struct ApprovalOption {
    std::string id;
    std::string name;
    ApprovalOptionKind kind = ApprovalOptionKind::AllowOnce;
    bool operator==(const ApprovalOption&) const = default;
};

void mapping(Foundation::FieldIO& io, ApprovalOption& option);

// A permission request of a tool call.
struct ApprovalItem {
    // How many user-perceived characters of a tool call's title an approval's title keeps.
    static constexpr std::size_t maxTitleCharacters = 40;

    std::string approvalId;
    std::optional<std::string> toolCallId;
    ToolCategory category = ToolCategory::Other;
    std::string title;
    std::optional<std::string> subject;
    std::optional<std::string> explanation;
    std::vector<FileDiff> diffs;
    std::vector<ApprovalOption> options;
    DecisionState state;
    bool operator==(const ApprovalItem&) const = default;
};

void mapping(Foundation::FieldIO& io, ApprovalItem& item);

// The letter that labels the option at `position` (counted from 0) in a list of choices: "A"
// for the first up to "Y", and "Z" for the 26th and every later one.
std::string optionLetter(std::size_t position);

// A question an agent asks the user.
struct QuestionItem {
    std::string questionId;
    std::string question;
    std::vector<OptionChoice> options;
    bool allowsFreeText = false;
    bool multiSelect = false;
    DecisionState state;

    // The choice text of an answer: the options whose ids are selected, each once and in
    // the question's order, written as their letter (A for the first option up to Y, Z for
    // the 26th and later), " · " and their name, then the reply when it is not empty, all
    // joined with "；". Ids that name no option are ignored.
    std::string answerChoice(const std::vector<std::string>& selectedIds, std::string_view reply) const;

    bool operator==(const QuestionItem&) const = default;
};

void mapping(Foundation::FieldIO& io, QuestionItem& item);

} // namespace AmbrelProtocol
