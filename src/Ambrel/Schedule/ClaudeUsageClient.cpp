/*
 * Performs one usage query as a coroutine and folds each way it can end into a ClaudeQuotaFetch.
 * An expired token is answered locally; otherwise a GET with the bearer token goes out, the status
 * is sorted, and a 200 body goes through claudeUsageLimits. The outcome helper builds the common
 * part of every result, to which fetch adds the limits or the retry wait. The members are only
 * read after construction.
 */
#include "Ambrel/Schedule/ClaudeUsageClient.hpp"

#include "Platform/HTTPSession.hpp"

namespace Ambrel::Schedule {

namespace {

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

std::string otherStatusNote(unsigned status)
{
    return "Could not refresh Claude usage (HTTP " + std::to_string(status) + ").";
}

} // namespace

ClaudeUsageClient::Endpoint ClaudeUsageClient::Endpoint::anthropic()
{
    // The empty authority adds no certificate authority to the system's own.
    return Endpoint{anthropicHost, "443", std::nullopt};
}

// The session reads the member endpoint_, not the parameter, which has been moved from by then.
// This relies on endpoint_ being declared before http_.
ClaudeUsageClient::ClaudeUsageClient(WallClock now, Endpoint endpoint)
    : now_(std::move(now))
    , endpoint_(std::move(endpoint))
    , http_(std::make_shared<Platform::HTTPSession>(endpoint_.authority))
{
}

asio::awaitable<ClaudeQuotaFetch> ClaudeUsageClient::fetch(ClaudeCredentials credentials) const
{
    // Credentials without an expiry are sent as they are, and so are those that expire exactly
    // now. The status matches a server's 401, so callers can treat both alike; the note tells them
    // apart.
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
        // The body is fully received here, or the call throws, for example on a timeout.
        response = co_await http_->perform(std::move(request));
    } catch (const std::exception& error) {
        // The error names the step and the host, never the request's headers.
        log_.info(std::string("Claude usage request failed: ") + error.what());
        co_return outcome(credentials, 0, unreachableNote);
    }
    // Handled before the general status check below, which would lose the server's requested wait.
    if (response.status == 429) {
        auto limited = outcome(credentials, 429, rateLimitedNote);
        // The clock is read after the answer arrived, so a wait given as a date is measured from
        // now and not from the start of the request.
        limited.retryAfter = retryAfterSeconds(response.header("Retry-After"), now_());
        co_return limited;
    }
    if (response.status == 401)
        co_return outcome(credentials, 401, signInExpiredNote);
    if (response.status != 200)
        co_return outcome(credentials, response.status, otherStatusNote(response.status));
    auto limits = claudeUsageLimits(response.body);
    // Both cases below came with HTTP 200 but report 0, because 200 is kept for results that carry
    // limits.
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
    // The limits start empty and the time is that of building the outcome, not of sending the
    // request.
    return ClaudeQuotaFetch{
        AmbrelProtocol::PlanUsage{"claude", "Claude Code", claudePlanName(credentials.subscription, credentials.tier),
            {}, now_(), std::move(note)},
        status, std::nullopt};
}

} // namespace Ambrel::Schedule
