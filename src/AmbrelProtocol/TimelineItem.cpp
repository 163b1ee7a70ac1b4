/*
 * Maps timeline items, their bodies, turn summaries and timeline operations to and from wire
 * objects. Both variants work in two steps: the tag call settles which alternative is held, then
 * std::visit passes it to its own mapFields overload, whose keys land beside the tag in the same
 * object. An upsert nests a whole item, which in turn nests its body, while an append carries only
 * an item id, a revision and the added text. The name arrays follow the variants by position, so
 * the two must change together.
 */
#include "AmbrelProtocol/TimelineItem.hpp"

#include "Foundation/FieldIO.hpp"

#include <array>
#include <string_view>

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
constexpr WireTable<TurnSummary::Outcome, 5> outcomeWire{{
    {TurnSummary::Outcome::Completed, "completed"},
    {TurnSummary::Outcome::Cancelled, "cancelled"},
    {TurnSummary::Outcome::Failed, "failed"},
    {TurnSummary::Outcome::Refused, "refused"},
    {TurnSummary::Outcome::Limit, "limit"},
}};

// The "type" of each body, in the order of TimelineBody's alternatives.
constexpr std::array<std::string_view, 10> bodyNames{
    "user", "agent", "thought", "tool", "plan", "approval", "question", "files", "turnEnd", "notice"};

// The "op" of each operation, in the order of TimelineOp's alternatives.
constexpr std::array<std::string_view, 2> operationNames{"upsert", "append"};

void mapFields(Foundation::FieldIO& io, TimelineBody::User& user)
{
    io.required("text", user.text);
    io.optional("attachments", user.attachments);
    io.optional("references", user.references);
}

void mapFields(Foundation::FieldIO& io, TimelineBody::Agent& agent)
{
    io.required("text", agent.text);
}

void mapFields(Foundation::FieldIO& io, TimelineBody::Thought& thought)
{
    io.required("text", thought.text);
}

void mapFields(Foundation::FieldIO& io, TimelineBody::Tool& tool)
{
    io.required("item", tool.item);
}

void mapFields(Foundation::FieldIO& io, TimelineBody::Plan& plan)
{
    io.required("steps", plan.steps);
}

void mapFields(Foundation::FieldIO& io, TimelineBody::Approval& approval)
{
    io.required("item", approval.item);
}

void mapFields(Foundation::FieldIO& io, TimelineBody::Question& question)
{
    io.required("item", question.item);
}

void mapFields(Foundation::FieldIO& io, TimelineBody::Files& files)
{
    // The caption may be absent, but a files item without its attachments does not read.
    io.optional("text", files.text);
    io.required("attachments", files.attachments);
}

void mapFields(Foundation::FieldIO& io, TimelineBody::TurnEnd& turnEnd)
{
    io.required("item", turnEnd.item);
}

void mapFields(Foundation::FieldIO& io, TimelineBody::Notice& notice)
{
    // Optional with defaults because an object of an unknown type is also read here and may lack
    // both keys.
    io.optionalOr("level", notice.level, "info");
    io.optionalOr("text", notice.text, "");
}

void mapFields(Foundation::FieldIO& io, TimelineOp::Upsert& upsert)
{
    io.required("item", upsert.item);
}

void mapFields(Foundation::FieldIO& io, TimelineOp::AppendText& append)
{
    io.required("itemId", append.itemId);
    // The revision of the append itself, since no item travels with it; TimelineOp::rev returns
    // it.
    io.required("rev", append.rev);
    io.required("text", append.text);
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

// The argument only selects the overload by its type; its value is unused.
Foundation::WireTableView<TurnSummary::Outcome> wireTable(TurnSummary::Outcome)
{
    return outcomeWire;
}

void mapping(Foundation::FieldIO& io, TurnSummary& summary)
{
    io.required("turnId", summary.turnId);
    io.required("outcome", summary.outcome);
    io.required("durationMs", summary.durationMs);
    io.required("files", summary.files);
    io.optional("error", summary.error);
}

void mapping(Foundation::FieldIO& io, TimelineBody& body)
{
    // Must precede the visit, which maps whichever alternative is held. Names match by index:
    // "turnEnd" at index 8 stands for TurnEnd, the ninth alternative.
    io.tag<TimelineBody::Notice>("type", body.value, bodyNames);
    std::visit([&io](auto& fields) { mapFields(io, fields); }, body.value);
}

void mapping(Foundation::FieldIO& io, TimelineItem& item)
{
    io.required("id", item.id);
    io.required("rev", item.rev);
    io.optional("turnId", item.turnId);
    io.required("createdAt", item.createdAt);
    io.required("body", item.body);
}

std::int64_t TimelineOp::rev() const
{
    if (const auto* upsert = std::get_if<Upsert>(&value))
        return upsert->item.rev;
    // With two alternatives, only an append is left here; a third would make std::get throw
    // std::bad_variant_access.
    return std::get<AppendText>(value).rev;
}

void mapping(Foundation::FieldIO& io, TimelineOp& operation)
{
    io.tag<TimelineOp::Upsert>("op", operation.value, operationNames);
    std::visit([&io](auto& fields) { mapFields(io, fields); }, operation.value);
}

} // namespace AmbrelProtocol
