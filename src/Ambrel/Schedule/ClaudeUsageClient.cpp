#include "Ambrel/Schedule/ClaudeUsageClient.hpp"

#include "Ambrel/Schedule/UsageLogs.hpp"
#include "Foundation/JSONValue.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/HTTPSession.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Ambrel::Schedule {

namespace {

using AmbrelProtocol::UsageLimit;
using Foundation::JSONValue;

constexpr const char* anthropicHost = "api.anthropic.com";
constexpr const char* usagePath = "/api/oauth/usage";
constexpr std::chrono::seconds usageTimeout{15};
// The answer is a handful of figures; anything near this size is not one.
constexpr std::uint64_t usageBodyLimit = 1024 * 1024;

constexpr const char* unreachableNote = "Could not reach Anthropic.";
constexpr const char* rateLimitedNote = "Anthropic rate-limited the usage query (HTTP 429).";
constexpr const char* invalidAnswerNote = "Anthropic returned an invalid usage response.";
constexpr const char* noLimitsNote = "Anthropic did not return usage limits. No percentage has been assumed.";
constexpr const char* signInExpiredNote = "Claude Code sign-in expired. Run /login again.";

// The first run of digits followed by "x" ("20x" in "plan_20x_a").
std::optional<std::string_view> tierMultiplier(std::string_view tier)
{
    for (std::size_t start = 0; start < tier.size();) {
        const auto end = std::min(tier.find_first_not_of("0123456789", start), tier.size());
        if (end > start && end < tier.size() && tier[end] == 'x')
            return tier.substr(start, end - start + 1);
        start = end == start ? start + 1 : end;
    }
    return std::nullopt;
}

std::optional<double> secondsNumber(std::string_view text)
{
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return seconds;
}

// "five_hour" and "seven_day" first, when present with any value; the rest in code point order,
// which is the byte order of UTF-8 and so the order of the object's map.
std::vector<std::string> limitOrder(const JSONValue::Object& members)
{
    std::vector<std::string> names;
    for (const char* leading : {"five_hour", "seven_day"})
        if (members.contains(leading))
            names.emplace_back(leading);
    for (const auto& [name, value] : members)
        if (name != "five_hour" && name != "seven_day")
            names.push_back(name);
    return names;
}

// A time that reads but lies before the year 1 could not be written to a device or a file.
std::optional<Foundation::Date> claudeResetTime(const JSONValue& limit)
{
    const auto member = limit["resets_at"];
    const auto text = member ? member->stringValue() : std::nullopt;
    const auto date = text ? UsageLogs::parseLogTimestamp(*text) : std::nullopt;
    if (!date || !date->isWritable())
        return std::nullopt;
    return date;
}

std::optional<UsageLimit> usageLimit(const std::string& name, const JSONValue& value)
{
    const auto utilization = value["utilization"];
    const auto percent = utilization ? utilization->doubleValue() : std::nullopt;
    if (!percent || !std::isfinite(*percent))
        return std::nullopt;
    return UsageLimit{name, AmbrelProtocol::claudeUsageLimitLabel(name), std::clamp(*percent, 0.0, 100.0),
        claudeResetTime(value), std::nullopt};
}

std::string otherStatusNote(unsigned status)
{
    return "Could not refresh Claude usage (HTTP " + std::to_string(status) + ").";
}

} // namespace

std::optional<std::string> claudePlanName(const std::optional<std::string>& subscription,
    const std::optional<std::string>& tier)
{
    if (!subscription || subscription->empty())
        return std::nullopt;
    const std::string first = Foundation::UnicodeText::prefixCharacters(*subscription, 1);
    std::string name = Foundation::UnicodeText::uppercased(first) + subscription->substr(first.size());
    if (const auto multiplier = tier ? tierMultiplier(*tier) : std::nullopt)
        name += " (" + std::string(*multiplier) + ")";
    return name;
}

std::optional<double> retryAfterSeconds(const std::optional<std::string>& value, Foundation::Date now)
{
    if (!value)
        return std::nullopt;
    if (const auto seconds = secondsNumber(Foundation::UnicodeText::trimmed(*value, Foundation::UnicodeText::Spaces::Horizontal)))
        return seconds;
    const auto date = Foundation::Date::fromHTTPDate(*value);
    if (!date)
        return std::nullopt;
    return std::max(date->secondsSince1970 - now.secondsSince1970, 0.0);
}

std::optional<std::vector<UsageLimit>> claudeUsageLimits(std::string_view body)
{
    const auto document = UsageLogs::parsedLine(body);
    const auto members = document ? document->objectValue() : std::nullopt;
    if (!members)
        return std::nullopt;
    std::vector<UsageLimit> limits;
    for (const auto& name : limitOrder(*members))
        if (auto limit = usageLimit(name, members->at(name)))
            limits.push_back(std::move(*limit));
    return limits;
}

ClaudeUsageClient::Endpoint ClaudeUsageClient::Endpoint::anthropic()
{
    return Endpoint{anthropicHost, "443", std::nullopt};
}

ClaudeUsageClient::ClaudeUsageClient(WallClock now, Endpoint endpoint)
    : now_(std::move(now))
    , endpoint_(std::move(endpoint))
    , http_(std::make_shared<Platform::HTTPSession>(endpoint_.authority))
{
}

asio::awaitable<ClaudeQuotaFetch> ClaudeUsageClient::fetch(ClaudeCredentials credentials) const
{
    if (credentials.expiresAt && *credentials.expiresAt < now_())
        co_return outcome(credentials, 401, claudeTokenExpiredNote);
    Platform::HTTPRequest request{.method = "GET",
        .secure = true,
        .host = endpoint_.host,
        .port = endpoint_.port,
        .target = usagePath,
        .headers = {{"Authorization", "Bearer " + credentials.accessToken}, {"anthropic-beta", "oauth-2025-04-20"},
            {"Accept", "application/json"}},
        .body = std::nullopt,
        .timeout = usageTimeout,
        .bodyLimit = usageBodyLimit};
    Platform::HTTPResponse response;
    try {
        response = co_await http_->perform(std::move(request));
    } catch (const std::exception& error) {
        // The error names the step and the host, never the request's headers.
        log_.info(std::string("Claude usage request failed: ") + error.what());
        co_return outcome(credentials, 0, unreachableNote);
    }
    if (response.status == 429) {
        auto limited = outcome(credentials, 429, rateLimitedNote);
        limited.retryAfter = retryAfterSeconds(response.header("Retry-After"), now_());
        co_return limited;
    }
    if (response.status == 401)
        co_return outcome(credentials, 401, signInExpiredNote);
    if (response.status != 200)
        co_return outcome(credentials, response.status, otherStatusNote(response.status));
    auto limits = claudeUsageLimits(response.body);
    if (!limits)
        co_return outcome(credentials, 0, invalidAnswerNote);
    if (limits->empty())
        co_return outcome(credentials, 0, noLimitsNote);
    auto success = outcome(credentials, 200, std::nullopt);
    success.plan.limits = std::move(*limits);
    co_return success;
}

ClaudeQuotaFetch ClaudeUsageClient::outcome(const ClaudeCredentials& credentials, std::int64_t status,
    std::optional<std::string> note) const
{
    return ClaudeQuotaFetch{
        AmbrelProtocol::PlanUsage{"claude", "Claude Code", claudePlanName(credentials.subscription, credentials.tier),
            {}, now_(), std::move(note)},
        status, std::nullopt};
}

} // namespace Ambrel::Schedule
