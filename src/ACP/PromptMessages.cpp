#include "ACP/PromptMessages.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeRequired;

namespace {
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

void to_json(nlohmann::json& json, StopReason reason)
{
    json = rawValue(reason);
}

void from_json(const nlohmann::json& json, StopReason& reason)
{
    reason = fromWire(stopReasonWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const PromptRequest& request)
{
    json = {{"sessionId", request.sessionId}};
    writeRequired(json, "prompt", request.prompt);
}

void from_json(const nlohmann::json& json, PromptRequest& request)
{
    readRequired(json, "sessionId", request.sessionId);
    readRequired(json, "prompt", request.prompt);
}

void to_json(nlohmann::json& json, const PromptResponse& response)
{
    json = {{"stopReason", rawValue(response.stopReason)}};
}

void from_json(const nlohmann::json& json, PromptResponse& response)
{
    readRequired(json, "stopReason", response.stopReason);
}

} // namespace ACP
