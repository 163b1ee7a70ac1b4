#include "AmbrelProtocol/TimelineItem.hpp"

#include "Foundation/JSONCoding.hpp"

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
constexpr WireTable<TurnSummary::Outcome, 5> outcomeWire{{
    {TurnSummary::Outcome::Completed, "completed"},
    {TurnSummary::Outcome::Cancelled, "cancelled"},
    {TurnSummary::Outcome::Failed, "failed"},
    {TurnSummary::Outcome::Refused, "refused"},
    {TurnSummary::Outcome::Limit, "limit"},
}};

constexpr const char* appendOperation = "append";

template <typename Value>
void writeUnlessEmpty(nlohmann::json& json, const char* key, const std::vector<Value>& values)
{
    if (!values.empty())
        writeRequired(json, key, values);
}

void writeBody(nlohmann::json& json, const TimelineBody::User& user)
{
    json["type"] = "user";
    writeRequired(json, "text", user.text);
    writeUnlessEmpty(json, "attachments", user.attachments);
    writeUnlessEmpty(json, "references", user.references);
}

void writeBody(nlohmann::json& json, const TimelineBody::Agent& agent)
{
    json["type"] = "agent";
    writeRequired(json, "text", agent.text);
}

void writeBody(nlohmann::json& json, const TimelineBody::Thought& thought)
{
    json["type"] = "thought";
    writeRequired(json, "text", thought.text);
}

void writeBody(nlohmann::json& json, const TimelineBody::Tool& tool)
{
    json["type"] = "tool";
    writeRequired(json, "item", tool.item);
}

void writeBody(nlohmann::json& json, const TimelineBody::Plan& plan)
{
    json["type"] = "plan";
    writeRequired(json, "steps", plan.steps);
}

void writeBody(nlohmann::json& json, const TimelineBody::Approval& approval)
{
    json["type"] = "approval";
    writeRequired(json, "item", approval.item);
}

void writeBody(nlohmann::json& json, const TimelineBody::Question& question)
{
    json["type"] = "question";
    writeRequired(json, "item", question.item);
}

void writeBody(nlohmann::json& json, const TimelineBody::Files& files)
{
    json["type"] = "files";
    writeOptional(json, "text", files.text);
    writeRequired(json, "attachments", files.attachments);
}

void writeBody(nlohmann::json& json, const TimelineBody::TurnEnd& turnEnd)
{
    json["type"] = "turnEnd";
    writeRequired(json, "item", turnEnd.item);
}

void writeBody(nlohmann::json& json, const TimelineBody::Notice& notice)
{
    json["type"] = "notice";
    writeRequired(json, "level", notice.level);
    writeRequired(json, "text", notice.text);
}

TimelineBody::User readUser(const nlohmann::json& json)
{
    return {readRequired<std::string>(json, "text"),
        readOptionalOr(json, "attachments", std::vector<Attachment>{}),
        readOptionalOr(json, "references", std::vector<std::string>{})};
}

TimelineBody::Files readFiles(const nlohmann::json& json)
{
    return {readOptional<std::string>(json, "text"), readRequired<std::vector<Attachment>>(json, "attachments")};
}

TimelineBody::Notice readNotice(const nlohmann::json& json)
{
    return {readOptionalOr(json, "level", std::string("info")), readOptionalOr(json, "text", std::string())};
}
} // namespace

std::string toWire(TurnSummary::Outcome outcome)
{
    return toWire(outcomeWire, outcome);
}

std::optional<TurnSummary::Outcome> turnOutcomeFromWire(std::string_view text)
{
    return fromWireIfKnown(outcomeWire, text);
}

void to_json(nlohmann::json& json, TurnSummary::Outcome outcome)
{
    json = toWire(outcome);
}

void from_json(const nlohmann::json& json, TurnSummary::Outcome& outcome)
{
    outcome = fromWire(outcomeWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const TurnSummary& summary)
{
    json = nlohmann::json::object();
    writeRequired(json, "turnId", summary.turnId);
    writeRequired(json, "outcome", summary.outcome);
    writeRequired(json, "durationMs", summary.durationMs);
    writeRequired(json, "files", summary.files);
    writeOptional(json, "error", summary.error);
}

void from_json(const nlohmann::json& json, TurnSummary& summary)
{
    readRequired(json, "turnId", summary.turnId);
    readRequired(json, "outcome", summary.outcome);
    readRequired(json, "durationMs", summary.durationMs);
    readRequired(json, "files", summary.files);
    readOptional(json, "error", summary.error);
}

void to_json(nlohmann::json& json, const TimelineBody& body)
{
    json = nlohmann::json::object();
    std::visit([&json](const auto& content) { writeBody(json, content); }, body.value);
}

void from_json(const nlohmann::json& json, TimelineBody& body)
{
    const auto type = readRequired<std::string>(json, "type");
    if (type == "user")
        body.value = readUser(json);
    else if (type == "agent")
        body.value = TimelineBody::Agent{readRequired<std::string>(json, "text")};
    else if (type == "thought")
        body.value = TimelineBody::Thought{readRequired<std::string>(json, "text")};
    else if (type == "tool")
        body.value = TimelineBody::Tool{readRequired<ToolCallItem>(json, "item")};
    else if (type == "plan")
        body.value = TimelineBody::Plan{readRequired<std::vector<PlanStep>>(json, "steps")};
    else if (type == "approval")
        body.value = TimelineBody::Approval{readRequired<ApprovalItem>(json, "item")};
    else if (type == "question")
        body.value = TimelineBody::Question{readRequired<QuestionItem>(json, "item")};
    else if (type == "files")
        body.value = readFiles(json);
    else if (type == "turnEnd")
        body.value = TimelineBody::TurnEnd{readRequired<TurnSummary>(json, "item")};
    else
        body.value = readNotice(json);
}

void to_json(nlohmann::json& json, const TimelineItem& item)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", item.id);
    writeRequired(json, "rev", item.rev);
    writeOptional(json, "turnId", item.turnId);
    writeRequired(json, "createdAt", item.createdAt);
    writeRequired(json, "body", item.body);
}

void from_json(const nlohmann::json& json, TimelineItem& item)
{
    readRequired(json, "id", item.id);
    readRequired(json, "rev", item.rev);
    readOptional(json, "turnId", item.turnId);
    readRequired(json, "createdAt", item.createdAt);
    readRequired(json, "body", item.body);
}

std::int64_t TimelineOp::rev() const
{
    if (const auto* upsert = std::get_if<Upsert>(&value))
        return upsert->item.rev;
    return std::get<AppendText>(value).rev;
}

void to_json(nlohmann::json& json, const TimelineOp& operation)
{
    json = nlohmann::json::object();
    if (const auto* upsert = std::get_if<TimelineOp::Upsert>(&operation.value)) {
        json["op"] = "upsert";
        writeRequired(json, "item", upsert->item);
        return;
    }
    const auto& append = std::get<TimelineOp::AppendText>(operation.value);
    json["op"] = appendOperation;
    writeRequired(json, "itemId", append.itemId);
    writeRequired(json, "rev", append.rev);
    writeRequired(json, "text", append.text);
}

void from_json(const nlohmann::json& json, TimelineOp& operation)
{
    if (readRequired<std::string>(json, "op") != appendOperation) {
        operation.value = TimelineOp::Upsert{readRequired<TimelineItem>(json, "item")};
        return;
    }
    TimelineOp::AppendText append;
    readRequired(json, "itemId", append.itemId);
    readRequired(json, "rev", append.rev);
    readRequired(json, "text", append.text);
    operation.value = std::move(append);
}

} // namespace AmbrelProtocol
