// Reads arbitrary bytes the ways the Claude plan usage reads outside input: as Claude Code's
// credentials file, as Anthropic's usage answer and as a Retry-After value. Nothing may crash
// or throw; every share lies in 0...100, every reset time can be written, every wait is a
// finite number of seconds that is not negative.
#include "Ambrel/Schedule/ClaudeCredentials.hpp"
#include "Ambrel/Schedule/ClaudeUsageAnswer.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (const auto credentials = Ambrel::Schedule::ClaudeCredentials::parse(text))
        Ambrel::Schedule::claudePlanName(credentials->subscription, credentials->tier);

    if (const auto limits = Ambrel::Schedule::claudeUsageLimits(text))
        for (const auto& limit : *limits)
            if (!(limit.percent >= 0 && limit.percent <= 100) || (limit.resetsAt && !limit.resetsAt->isWritable()))
                std::abort();

    const auto seconds = Ambrel::Schedule::retryAfterSeconds(text, Foundation::Date{1900000000});
    if (seconds && (!std::isfinite(*seconds) || *seconds < 0))
        std::abort();
    return 0;
}
