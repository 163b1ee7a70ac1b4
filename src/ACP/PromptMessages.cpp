/*
 * Ties the prompt-turn records to their wire form. One table pairs each stop reason with its text
 * for both directions, and each mapping lists a record's members once for the FieldIO passed in.
 */
#include "ACP/PromptMessages.hpp"

#include "Foundation/FieldIO.hpp"

namespace ACP {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
// The row count is part of the type, so adding a stop reason means a new row and a new count.
constexpr WireTable<StopReason, 5> stopReasonWire{{
    {StopReason::EndTurn, "end_turn"},
    {StopReason::MaxTokens, "max_tokens"},
    {StopReason::MaxTurnRequests, "max_turn_requests"},
    {StopReason::Refusal, "refusal"},
    {StopReason::Cancelled, "cancelled"},
}};
} // namespace

std::string rawValue(StopReason reason)
{
    return toWire(stopReasonWire, reason);
}

std::optional<StopReason> stopReasonFromRaw(std::string_view text)
{
    return fromWireIfKnown(stopReasonWire, text);
}

Foundation::WireTableView<StopReason> wireTable(StopReason)
{
    return stopReasonWire;
}

void mapping(Foundation::FieldIO& io, PromptRequest& request)
{
    io.required("sessionId", request.sessionId);
    io.required("prompt", request.prompt);
}

void mapping(Foundation::FieldIO& io, PromptResponse& response)
{
    io.required("stopReason", response.stopReason);
}

} // namespace ACP
