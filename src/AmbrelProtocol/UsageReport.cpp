#include "AmbrelProtocol/UsageReport.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <cctype>

namespace AmbrelProtocol {

using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {

constexpr std::string_view weeklyPrefix = "seven_day";

std::string withoutWeeklyPrefixes(std::string_view key)
{
    constexpr std::string_view prefix = "seven_day_";
    std::string result(key);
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
    if (key.starts_with(weeklyPrefix))
        return "Weekly \u00b7 " + words;
    return words;
}

void to_json(nlohmann::json& json, const UsageLimit& limit)
{
    json = nlohmann::json::object();
    writeRequired(json, "id", limit.id);
    writeRequired(json, "label", limit.label);
    writeRequired(json, "percent", limit.percent);
    writeOptional(json, "resetsAt", limit.resetsAt);
    writeOptional(json, "detail", limit.detail);
}

void from_json(const nlohmann::json& json, UsageLimit& limit)
{
    readRequired(json, "id", limit.id);
    readRequired(json, "label", limit.label);
    readRequired(json, "percent", limit.percent);
    readOptional(json, "resetsAt", limit.resetsAt);
    readOptional(json, "detail", limit.detail);
}

void to_json(nlohmann::json& json, const PlanUsage& usage)
{
    json = nlohmann::json::object();
    writeRequired(json, "agentId", usage.agentId);
    writeRequired(json, "agentName", usage.agentName);
    writeOptional(json, "plan", usage.plan);
    writeRequired(json, "limits", usage.limits);
    writeRequired(json, "updatedAt", usage.updatedAt);
    writeOptional(json, "note", usage.note);
}

void from_json(const nlohmann::json& json, PlanUsage& usage)
{
    readRequired(json, "agentId", usage.agentId);
    readRequired(json, "agentName", usage.agentName);
    readOptional(json, "plan", usage.plan);
    readRequired(json, "limits", usage.limits);
    readRequired(json, "updatedAt", usage.updatedAt);
    readOptional(json, "note", usage.note);
}

void to_json(nlohmann::json& json, const UsageReport& report)
{
    json = nlohmann::json::object();
    writeRequired(json, "plans", report.plans);
}

void from_json(const nlohmann::json& json, UsageReport& report)
{
    readRequired(json, "plans", report.plans);
}

} // namespace AmbrelProtocol
