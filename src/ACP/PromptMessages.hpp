#pragma once

#include "ACP/ContentBlock.hpp"
#include "Foundation/FieldMapping.hpp"
#include "Foundation/WireTable.hpp"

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

Foundation::WireTableView<StopReason> wireTable(StopReason);
void mapping(Foundation::FieldIO& io, PromptRequest& request);
void mapping(Foundation::FieldIO& io, PromptResponse& response);

} // namespace ACP
