/*
 * Turns usage limit keys into display labels and maps limits, plans and whole reports to wire
 * keys. A label is built by testing the two fixed names first, then removing the weekly prefix,
 * then capitalizing the words that are left.
 */
#include "AmbrelProtocol/UsageReport.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/UnicodeText.hpp"

#include <cctype>

namespace AmbrelProtocol {

namespace {

constexpr std::string_view weeklyPrefix = "seven_day";

std::string withoutWeeklyPrefixes(std::string_view key)
{
    constexpr std::string_view prefix = "seven_day_";
    std::string result(key);
    // Searching again from the same position finds a prefix that moved up after the erase:
    // "seven_day_seven_day_opus" becomes "opus".
    for (auto found = result.find(prefix); found != std::string::npos; found = result.find(prefix, found))
        result.erase(found, prefix.size());
    return result;
}

// Every "_" becomes a space; each word starts upper case and continues lower case.
std::string capitalizedWords(std::string_view key)
{
    std::string words = Foundation::UnicodeText::lowercased(key);
    bool atWordStart = true;
    for (char& byte : words) {
        if (byte == '_')
            byte = ' ';
        // The flag still tells about the previous byte here; it is renewed only after use.
        if (atWordStart)
            byte = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
        atWordStart = byte == ' ';
    }
    return words;
}

} // namespace

std::string claudeUsageLimitLabel(std::string_view key)
{
    if (key == "five_hour")
        return "Current session (5 hours)";
    if (key == weeklyPrefix)
        return "Weekly \u00b7 All models";
    const std::string words = capitalizedWords(withoutWeeklyPrefixes(key));
    // Tests the key itself, because words has lost the prefix: "seven_day_opus" gives "Opus" and
    // then "Weekly · Opus".
    if (key.starts_with(weeklyPrefix))
        return "Weekly \u00b7 " + words;
    return words;
}

void mapping(Foundation::FieldIO& io, UsageLimit& limit)
{
    io.required("id", limit.id);
    io.required("label", limit.label);
    io.required("percent", limit.percent);
    io.optional("resetsAt", limit.resetsAt);
    io.optional("detail", limit.detail);
}

void mapping(Foundation::FieldIO& io, PlanUsage& usage)
{
    io.required("agentId", usage.agentId);
    io.required("agentName", usage.agentName);
    io.optional("plan", usage.plan);
    io.required("limits", usage.limits);
    io.required("updatedAt", usage.updatedAt);
    io.optional("note", usage.note);
}

void mapping(Foundation::FieldIO& io, UsageReport& report)
{
    io.required("plans", report.plans);
}

} // namespace AmbrelProtocol
