// Reads arbitrary bytes as the copilot program's quota answer: the mapping either gives a plan
// or refuses the answer as invalid; it throws nothing else, and every limit it keeps is one of
// the three known quotas with a share from 0 to 100.
#include "ACP/CopilotQuota.hpp"
#include "ACP/CopilotQuotaError.hpp"
#include "Foundation/CodingError.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Foundation::JSONValue answer;
    try {
        answer = Foundation::JSONValue::parse(text);
    } catch (const Foundation::DecodeError&) {
        return 0; // Not JSON at all.
    }
    const Foundation::Date now{1'750'000'000};
    try {
        const auto plan = ACP::CopilotQuota::plan(answer, now);
        if (plan.limits.size() > 3 || !plan.note || !plan.note->ends_with("Source: Copilot account quota on Proxy"))
            std::abort();
        for (const auto& limit : plan.limits)
            if (!(limit.percent >= 0 && limit.percent <= 100) || (limit.resetsAt && *limit.resetsAt <= now)
                || (limit.id != "chat" && limit.id != "completions" && limit.id != "premium_interactions"))
                std::abort();
    } catch (const ACP::CopilotQuotaError& error) {
        if (error.kind() != ACP::CopilotQuotaError::Kind::InvalidResponse)
            std::abort();
    }
    return 0;
}
