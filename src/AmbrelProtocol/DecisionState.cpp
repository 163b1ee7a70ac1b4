/*
 * Maps approvals, questions and their decision states to and from named wire fields, and builds
 * the text of an answered question. Each mapping() serves both directions through the FieldIO it
 * is given, and the item mappings reach the state mapping through their "state" field. A state is
 * handled in two steps: its tag picks the variant alternative, then that alternative's own fields
 * follow.
 */
#include "AmbrelProtocol/DecisionState.hpp"

#include "Foundation/FieldIO.hpp"

#include <algorithm>
#include <array>

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
constexpr WireTable<ApprovalOptionKind, 5> approvalKindWire{{
    {ApprovalOptionKind::AllowOnce, "allow_once"},
    {ApprovalOptionKind::AllowAlways, "allow_always"},
    {ApprovalOptionKind::RejectOnce, "reject_once"},
    {ApprovalOptionKind::RejectAlways, "reject_always"},
    {ApprovalOptionKind::Choice, "choice"},
}};

// The "state" of each case, in the order of DecisionState's alternatives.
constexpr std::array<std::string_view, 3> stateNames{"pending", "resolved", "cancelled"};

constexpr std::string_view choiceSeparator = "\uFF1B";
constexpr std::string_view letterSeparator = " \u00B7 ";

// Pending and cancelled carry nothing beside their state.
void mapFields(Foundation::FieldIO&, DecisionState::Pending&) {}

void mapFields(Foundation::FieldIO&, DecisionState::Cancelled&) {}

// Only this alternative has fields of its own. They sit beside "state" in the same object, because
// the same io is passed on.
void mapFields(Foundation::FieldIO& io, DecisionState::Resolved& resolved)
{
    io.required("choice", resolved.choice);
    io.optionalOr("allowed", resolved.allowed, true);
    io.optional("by", resolved.by);
}
} // namespace

std::string optionLetter(std::size_t position)
{
    // The cap at 25 keeps the result inside A to Z: position 1 gives "B", while 25 and 40 both
    // give "Z".
    return std::string(1, static_cast<char>('A' + std::min<std::size_t>(position, 25)));
}

void mapping(Foundation::FieldIO& io, DecisionState& state)
{
    // Every other state reads as pending.
    io.tag<DecisionState::Pending>("state", state.value, stateNames);
    // Must follow the tag step: when reading, the tag decides which alternative is held, and the
    // visit picks the mapFields overload from it.
    std::visit([&io](auto& fields) { mapFields(io, fields); }, state.value);
}

std::string toWire(ApprovalOptionKind kind)
{
    return toWire(approvalKindWire, kind);
}

std::optional<ApprovalOptionKind> approvalOptionKindFromWire(std::string_view text)
{
    return fromWireIfKnown(approvalKindWire, text);
}

bool isAllowing(ApprovalOptionKind kind)
{
    switch (kind) {
    case ApprovalOptionKind::AllowOnce:
    case ApprovalOptionKind::AllowAlways:
    case ApprovalOptionKind::Choice:
        return true;
    case ApprovalOptionKind::RejectOnce:
    case ApprovalOptionKind::RejectAlways:
        return false;
    }
    // A value outside the enumerators counts as a refusal, so an unknown kind does not let the
    // agent go ahead.
    return false;
}

Foundation::WireTableView<ApprovalOptionKind> wireTable(ApprovalOptionKind)
{
    // The unnamed parameter only selects this overload by its type; its value is not used.
    return approvalKindWire;
}

void mapping(Foundation::FieldIO& io, ApprovalOption& option)
{
    io.required("id", option.id);
    io.required("name", option.name);
    io.required("kind", option.kind);
}

void mapping(Foundation::FieldIO& io, ApprovalItem& item)
{
    io.required("approvalId", item.approvalId);
    io.optional("toolCallId", item.toolCallId);
    io.required("category", item.category);
    io.required("title", item.title);
    io.optional("subject", item.subject);
    io.optional("explanation", item.explanation);
    io.required("diffs", item.diffs);
    io.required("options", item.options);
    io.required("state", item.state);
}

std::string QuestionItem::answerChoice(const std::vector<std::string>& selectedIds, std::string_view reply) const
{
    std::vector<std::string> parts;
    // Looping over the options rather than the ids gives the question's order and drops repeated
    // or unknown ids. With options Red, Green and Blue, the ids of Blue and Red and the reply
    // "soon", the result is "A · Red；C · Blue；soon".
    for (std::size_t position = 0; position < options.size(); ++position) {
        const OptionChoice& option = options[position];
        if (std::find(selectedIds.begin(), selectedIds.end(), option.id) == selectedIds.end())
            continue;
        // The letter comes from the place in the full list, so skipped options still use up
        // theirs.
        parts.push_back(optionLetter(position) + std::string(letterSeparator) + option.name);
    }
    if (!reply.empty())
        parts.emplace_back(reply);
    std::string choice;
    for (const auto& part : parts) {
        // No part is ever empty, so an empty text here means that the first part is being added.
        // With nothing selected and no reply the result stays "".
        if (!choice.empty())
            choice += choiceSeparator;
        choice += part;
    }
    return choice;
}

void mapping(Foundation::FieldIO& io, QuestionItem& item)
{
    io.required("questionId", item.questionId);
    io.required("question", item.question);
    io.required("options", item.options);
    io.required("allowsFreeText", item.allowsFreeText);
    io.required("multiSelect", item.multiSelect);
    io.required("state", item.state);
}

} // namespace AmbrelProtocol
