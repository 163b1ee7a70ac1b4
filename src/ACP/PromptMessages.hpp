#pragma once

#include "ACP/ContentBlock.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ACP {

// Why the agent ended a prompt turn.
enum class StopReason { EndTurn, MaxTokens, MaxTurnRequests, Refusal, Cancelled };

std::string rawValue(StopReason reason);
// Absent unless the text is one of the raw values exactly.
std::optional<StopReason> stopReasonFromRaw(std::string_view text);

// The params of "session/prompt".
struct PromptRequest {
    std::string sessionId;
    std::vector<ContentBlock> prompt;
    bool operator==(const PromptRequest&) const = default;
};

// The result of "session/prompt". Reading fails without a known "stopReason".
struct PromptResponse {
    StopReason stopReason = StopReason::EndTurn;
    bool operator==(const PromptResponse&) const = default;
};

void to_json(nlohmann::json& json, StopReason reason);
void from_json(const nlohmann::json& json, StopReason& reason);
void to_json(nlohmann::json& json, const PromptRequest& request);
void from_json(const nlohmann::json& json, PromptRequest& request);
void to_json(nlohmann::json& json, const PromptResponse& response);
void from_json(const nlohmann::json& json, PromptResponse& response);

} // namespace ACP
