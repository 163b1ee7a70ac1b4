#pragma once

#include "Ambrel/Schedule/ContextUsageReader.hpp"

#include <filesystem>

namespace Ambrel::Schedule {

// Reads the context usage from the transcripts and session logs that Claude Code and Codex
// keep under one home folder. Keeps no state between readings, so any thread may call it.
class LogContextUsageReader : public ContextUsageReader {
public:
    explicit LogContextUsageReader(std::filesystem::path home);

    std::optional<AmbrelProtocol::ContextUsage> claudeContextUsage(
        const std::string& sessionId, const std::optional<std::string>& model) override;
    std::optional<AmbrelProtocol::ContextUsage> codexContextUsage(const std::string& sessionId) override;

private:
    std::filesystem::path home_;
};

} // namespace Ambrel::Schedule
