/*
 * Answers context usage for a session by handing the stored home folder and the session id to the
 * Claude or Codex log functions.
 */
#include "Ambrel/Schedule/LogContextUsageReader.hpp"

#include "Ambrel/Schedule/ClaudeContextUsage.hpp"
#include "Ambrel/Schedule/CodexUsageReader.hpp"

namespace Ambrel::Schedule {

LogContextUsageReader::LogContextUsageReader(std::filesystem::path home)
    : home_(std::move(home))
{
}

std::optional<AmbrelProtocol::ContextUsage> LogContextUsageReader::claudeContextUsage(
    const std::string& sessionId, const std::optional<std::string>& model)
{
    // The qualifier is needed: inside the class the bare name finds this method, which hides the
    // namespace's function.
    return Schedule::claudeContextUsage(home_, sessionId, model);
}

std::optional<AmbrelProtocol::ContextUsage> LogContextUsageReader::codexContextUsage(const std::string& sessionId)
{
    auto count = codexTokenCount(home_, sessionId);
    if (!count)
        return std::nullopt;
    return count->context;
}

} // namespace Ambrel::Schedule
