#pragma once

#include "Ambrel/Schedule/ClaudeCredentials.hpp"
#include "Ambrel/Schedule/ClaudeUsageAnswer.hpp"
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
