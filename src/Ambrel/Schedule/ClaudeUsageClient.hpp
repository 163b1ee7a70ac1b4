#pragma once

#include "Ambrel/Schedule/ClaudeCredentials.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/Date.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {
class HTTPSession;
}

namespace Ambrel::Schedule {

// The outcome of one query of the Claude plan usage.
struct ClaudeQuotaFetch {
    // Complete also for failures: agent "claude", name "Claude Code", the plan name, the time
    // the outcome was built; limits only with status 200, a note for every failure.
    AmbrelProtocol::PlanUsage plan;
    // 200 with limits; the HTTP status of any other answer; 401 for a token that expired
    // before sending; 0 without a usable answer (no connection, a body without limits).
    std::int64_t status = 0;
    // With status 429 only: the wait the server asked for, in seconds.
    std::optional<double> retryAfter;

    bool operator==(const ClaudeQuotaFetch&) const = default;
};

// The note of a sign-in whose token expired before a query could be sent.
inline constexpr const char* claudeTokenExpiredNote
    = "Claude Code's sign-in token expired. Use Claude Code to refresh its own login.";

// "Team (20x)" for the subscription "team" and the tier "plan_20x_a": the subscription with its
// first character upper-cased, then the tier's first run of digits followed by "x" in
// parentheses when it has one. Nothing without a subscription.
std::optional<std::string> claudePlanName(const std::optional<std::string>& subscription,
    const std::optional<std::string>& tier);

// The seconds a "Retry-After" value asks for: a finite number that is not negative (spaces and
// tabs around it allowed), or the time until an HTTP date, 0 for one that has passed. Nothing
// for anything else.
std::optional<double> retryAfterSeconds(const std::optional<std::string>& value, Foundation::Date now);

// The limits of a usage answer: "five_hour", then "seven_day", then the other members in code
// point order, each whose value has a finite numeric "utilization"; the share clamped to
// 0...100, "resets_at" read as a date when it reads. Nothing when the body is not a JSON object.
std::optional<std::vector<AmbrelProtocol::UsageLimit>> claudeUsageLimits(std::string_view body);

// Asks Anthropic's OAuth usage endpoint for the plan usage of Claude Code's sign-in, with one
// request per call. Keeps no state between calls; any thread may call it.
class ClaudeUsageClient {
public:
    using WallClock = std::function<Foundation::Date()>;

    // Where the requests go. The application always uses anthropic().
    struct Endpoint {
        std::string host;
        std::string port;
        // A certificate authority trusted beside the system's.
        std::optional<std::filesystem::path> authority;

        static Endpoint anthropic();
    };

    explicit ClaudeUsageClient(WallClock now = Foundation::Date::now, Endpoint endpoint = Endpoint::anthropic());

    // One query with the credentials; none when their token has already expired. Never
    // throws: every failure is an outcome with its note. Redirects are not followed.
    asio::awaitable<ClaudeQuotaFetch> fetch(ClaudeCredentials credentials) const;

private:
    ClaudeQuotaFetch outcome(const ClaudeCredentials& credentials, std::int64_t status,
        std::optional<std::string> note) const;

    WallClock now_;
    Endpoint endpoint_;
    std::shared_ptr<Platform::HTTPSession> http_;
    Platform::Logger log_{"ClaudeUsage"};
};

} // namespace Ambrel::Schedule
