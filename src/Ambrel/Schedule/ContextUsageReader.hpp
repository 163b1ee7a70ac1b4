#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"

#include <optional>
#include <string>

namespace Ambrel::Schedule {

// How much of its context window an agent's conversation fills, read from the agent's own
// files on this computer. Reads only; absent when nothing is found. Never throws.
class ContextUsageReader {
public:
    virtual ~ContextUsageReader() = default;

    // The last usage of a Claude Code conversation, for the model the session has selected.
    virtual std::optional<AmbrelProtocol::ContextUsage> claudeContextUsage(
        const std::string& sessionId, const std::optional<std::string>& model)
        = 0;
    // The context of the latest token count of a Codex conversation.
    virtual std::optional<AmbrelProtocol::ContextUsage> codexContextUsage(const std::string& sessionId) = 0;
};

} // namespace Ambrel::Schedule
