// Reads arbitrary bytes as a cron expression. A parse either gives sets inside their bounds or
// fails with a sentence; nothing else may happen (undefined behaviour included: built with UBSan).
#include "Ambrel/Schedule/CronExpression.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto expression = Ambrel::Schedule::CronExpression::parse(text);
        const bool inBounds = expression.minutes >> 60 == 0 && expression.hours >> 24 == 0
            && (expression.days & 1U) == 0 && expression.days >> 32 == 0 && (expression.months & 1U) == 0
            && expression.months >> 13 == 0 && expression.weekdays >> 7 == 0;
        if (!inBounds)
            std::abort();
        expression.matches(Foundation::Date{1'750'000'000});
    } catch (const AmbrelProtocol::RPCErrorInfo& error) {
        if (error.message.empty())
            std::abort();
    }
    return 0;
}
