// Reads arbitrary bytes as an agent's log: once as a Claude Code transcript and once as a Codex
// session log in a home folder of their own. Nothing may crash or throw; every reading keeps
// to its windows, and every date it gives can be written.
#include "Ambrel/Schedule/ClaudeContextUsage.hpp"
#include "Ambrel/Schedule/CodexUsageReader.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

namespace fs = std::filesystem;

const fs::path& fuzzHome()
{
    static const fs::path home = [] {
        std::string pattern = (fs::temp_directory_path() / "usage-log-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        fs::create_directories(fs::path(pattern) / ".claude/projects/p");
        fs::create_directories(fs::path(pattern) / ".codex/sessions/2025/10/02");
        return fs::path(pattern);
    }();
    return home;
}

void checkContext(const std::optional<AmbrelProtocol::ContextUsage>& context)
{
    if (context && !context->updatedAt.isWritable())
        std::abort();
}

void checkLimits(const std::vector<AmbrelProtocol::UsageLimit>& limits)
{
    if (limits.size() > 2)
        std::abort();
    for (const auto& limit : limits)
        if (limit.resetsAt && !limit.resetsAt->isWritable())
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path& home = fuzzHome();
    const fs::path transcript = home / ".claude/projects/p/s.jsonl";
    const fs::path rollout = home / ".codex/sessions/2025/10/02/rollout-s.jsonl";
    for (const auto& file : {transcript, rollout})
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
            static_cast<std::streamsize>(size));

    const auto claude = Ambrel::Schedule::claudeContextUsage(home, "s", std::nullopt);
    checkContext(claude);
    if (claude && (claude->used <= 0 || (claude->size != 200000 && claude->size != 1000000)))
        std::abort();

    const auto count = Ambrel::Schedule::codexTokenCount(home, "s");
    if (count) {
        checkContext(count->context);
        checkLimits(count->limits);
    }
    const auto plan = Ambrel::Schedule::codexPlan(home);
    if (!plan)
        std::abort(); // The log exists.
    checkLimits(plan->limits);
    if (plan->limits.empty() != plan->note.has_value())
        std::abort();
    return 0;
}
