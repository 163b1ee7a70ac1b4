#include "AmbrelProtocol/DecisionState.hpp"

#include "Foundation/JSONCoding.hpp"

#include <algorithm>
#include <type_traits>

namespace AmbrelProtocol {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readOptional;
using Foundation::readOptionalOr;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {
constexpr WireTable<ApprovalOptionKind, 5> kindWire{{
    {ApprovalOptionKind::AllowOnce, "allow_once"},
    {ApprovalOptionKind::AllowAlways, "allow_always"},
    {ApprovalOptionKind::RejectOnce, "reject_once"},
    {ApprovalOptionKind::RejectAlways, "reject_always"},
    {ApprovalOptionKind::Choice, "choice"},
}};

constexpr std::string_view choiceSeparator = "\uFF1B";
constexpr std::string_view letterSeparator = " \u00B7 ";
} // namespace

std::string optionLetter(std::size_t position)
{
    return std::string(1, static_cast<char>('A' + std::min<std::size_t>(position, 25)));
}

void to_json(nlohmann::json& json, const DecisionState& state)
{
    json = nlohmann::json::object();
    std::visit(
        [&json](const auto& alternative) {
            using Alternative = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<Alternative, DecisionState::Pending>) {
                json["state"] = "pending";
            } else if constexpr (std::is_same_v<Alternative, DecisionState::Cancelled>) {
                json["state"] = "cancelled";
            } else {
                json["state"] = "resolved";
                writeRequired(json, "choice", alternative.choice);
                writeRequired(json, "allowed", alternative.allowed);
                writeOptional(json, "by", alternative.by);
            }
        },
        state.value);
}

void from_json(const nlohmann::json& json, DecisionState& state)
{
    const auto text = readRequired<std::string>(json, "state");
    if (text == "resolved") {
        DecisionState::Resolved resolved;
        readRequired(json, "choice", resolved.choice);
        resolved.allowed = readOptionalOr(json, "allowed", true);
        readOptional(json, "by", resolved.by);
        state.value = std::move(resolved);
        return;
    }
    if (text == "cancelled") {
        state.value = DecisionState::Cancelled{};
        return;
    }
    state.value = DecisionState::Pending{};
}

std::string toWire(ApprovalOptionKind kind)
{
    return toWire(kindWire, kind);
}

std::optional<ApprovalOptionKind> approvalOptionKindFromWire(std::string_view text)
{
    return fromWireIfKnown(kindWire, text);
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
    return false;
}

void to_json(nlohmann::json& json, ApprovalOptionKind kind)
{
    json = toWire(kind);
}

void from_json(const nlohmann::json& json, ApprovalOptionKind& kind)
{
    kind = fromWire(kindWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const ApprovalOption& option)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", option.id);
    writeRequired(json, "name", option.name);
    writeRequired(json, "kind", option.kind);
}

void from_json(const nlohmann::json& json, ApprovalOption& option)
{
    readRequired(json, "id", option.id);
    readRequired(json, "name", option.name);
    readRequired(json, "kind", option.kind);
}

void to_json(nlohmann::json& json, const ApprovalItem& item)
{
    json = nlohmann::json::object();
    writeRequired(json, "approvalId", item.approvalId);
    writeOptional(json, "toolCallId", item.toolCallId);
    writeRequired(json, "category", item.category);
    writeRequired(json, "title", item.title);
    writeOptional(json, "subject", item.subject);
    writeOptional(json, "explanation", item.explanation);
    writeRequired(json, "diffs", item.diffs);
    writeRequired(json, "options", item.options);
    writeRequired(json, "state", item.state);
}

void from_json(const nlohmann::json& json, ApprovalItem& item)
{
    readRequired(json, "approvalId", item.approvalId);
    readOptional(json, "toolCallId", item.toolCallId);
    readRequired(json, "category", item.category);
    readRequired(json, "title", item.title);
    readOptional(json, "subject", item.subject);
    readOptional(json, "explanation", item.explanation);
    readRequired(json, "diffs", item.diffs);
    readRequired(json, "options", item.options);
    readRequired(json, "state", item.state);
}

std::string QuestionItem::answerChoice(const std::vector<std::string>& selectedIds, std::string_view reply) const
{
    std::vector<std::string> parts;
    for (std::size_t position = 0; position < options.size(); ++position) {
        const OptionChoice& option = options[position];
        if (std::find(selectedIds.begin(), selectedIds.end(), option.id) == selectedIds.end())
            continue;
        parts.push_back(optionLetter(position) + std::string(letterSeparator) + option.name);
    }
    if (!reply.empty())
        parts.emplace_back(reply);
    std::string choice;
    for (const auto& part : parts) {
        if (!choice.empty())
            choice += choiceSeparator;
        choice += part;
    }
    return choice;
}

void to_json(nlohmann::json& json, const QuestionItem& item)
{
    json = nlohmann::json::object();
    writeRequired(json, "questionId", item.questionId);
    writeRequired(json, "question", item.question);
    writeRequired(json, "options", item.options);
    writeRequired(json, "allowsFreeText", item.allowsFreeText);
    writeRequired(json, "multiSelect", item.multiSelect);
    writeRequired(json, "state", item.state);
}

void from_json(const nlohmann::json& json, QuestionItem& item)
{
    readRequired(json, "questionId", item.questionId);
    readRequired(json, "question", item.question);
    readRequired(json, "options", item.options);
    readRequired(json, "allowsFreeText", item.allowsFreeText);
    readRequired(json, "multiSelect", item.multiSelect);
    readRequired(json, "state", item.state);
}

} // namespace AmbrelProtocol
