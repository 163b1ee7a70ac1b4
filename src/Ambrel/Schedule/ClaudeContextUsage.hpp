#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Schedule {

// How full a Claude Code conversation's context is, from its transcript
// "~/.claude/projects/<project>/<session id>.jsonl": the token counters of the newest assistant
// entry in the transcript's last 512 KiB whose sum is above 0, against a window of 200000
// tokens, or 1000000 when the sum exceeds 200000 or the session's or entry's model names a
// one-million-token window ("1m" in any case). The first project folder listed that holds the
// transcript is read. Nothing when no entry counts, and for a session id that could name
// another file (empty, or holding "/", NUL or ".."). Never throws.
std::optional<AmbrelProtocol::ContextUsage> claudeContextUsage(
    const std::filesystem::path& home, std::string_view sessionId, const std::optional<std::string>& model);

} // namespace Ambrel::Schedule
