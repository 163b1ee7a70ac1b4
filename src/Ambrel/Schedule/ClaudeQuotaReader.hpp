#pragma once

#include "Ambrel/Schedule/ClaudeUsageClient.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/Date.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"
#include "Platform/SHA256.hpp"
#include "Platform/SharedOutcome.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Ambrel::Schedule {

// The Claude plan usage of the account signed in to Claude Code, asked of Anthropic sparingly:
// callers that arrive while a query runs share it; after each query its report is handed out
// again for at least a minute; rate-limit answers back off (5, 10, 20, then 30 minutes, or as
// long as the server asks, at most a day); after a failure the last success stays shown with a
// note saying so. The sign-in is read on every call, and a new token, a missing sign-in or an
// expired one forgets everything at once. State lives on the reader's strand; the query runs
// on the executor outside it, and every call keeps the reader alive.
class ClaudeQuotaReader : public std::enable_shared_from_this<ClaudeQuotaReader> {
public:
    using WallClock = ClaudeUsageClient::WallClock;

    // Reads the sign-in under `home` and asks through `client`, timing with `now`.
    static std::shared_ptr<ClaudeQuotaReader> make(asio::any_io_executor executor, std::filesystem::path home,
        ClaudeUsageClient client, WallClock now = Foundation::Date::now);

    const Platform::Strand& strand() const { return strand_; }

    // The report to show now. Never throws; may be awaited from any executor.
    asio::awaitable<AmbrelProtocol::PlanUsage> currentUsage();

    // A report without figures, dated `now`, that only carries the note.
    static AmbrelProtocol::PlanUsage noteReport(std::string note, Foundation::Date now);

private:
    using Outcome = Platform::SharedOutcome<ClaudeQuotaFetch>;

    ClaudeQuotaReader(asio::any_io_executor executor, std::filesystem::path home, ClaudeUsageClient client,
        WallClock now);

    static asio::awaitable<AmbrelProtocol::PlanUsage> currentUsageHolding(std::shared_ptr<ClaudeQuotaReader> self);
    asio::awaitable<AmbrelProtocol::PlanUsage> currentUsageHere();
    static asio::awaitable<void> runFetch(std::shared_ptr<ClaudeQuotaReader> self, std::shared_ptr<Outcome> outcome,
        ClaudeCredentials credentials);
    asio::awaitable<AmbrelProtocol::PlanUsage> finish(std::shared_ptr<Outcome> outcome, Platform::SHA256Digest identity);
    AmbrelProtocol::PlanUsage applyLimited(const ClaudeQuotaFetch& fetch, double waitSeconds, Foundation::Date now);
    void reset();

    const Platform::Strand strand_;
    const std::filesystem::path home_;
    const ClaudeUsageClient client_;
    const WallClock now_;

    // The digest of the token whose account the state below belongs to; never the token.
    std::optional<Platform::SHA256Digest> identity_;
    // The query in flight; its identity also tells whether a waiter's query is still the
    // current one.
    std::shared_ptr<Outcome> pending_;
    std::optional<AmbrelProtocol::PlanUsage> lastSuccess_;
    // The report last handed out after a query: the cache.
    std::optional<AmbrelProtocol::PlanUsage> displayed_;
    Foundation::Date nextFetch_ = Foundation::distantPast;
    // Rate-limit answers since the last success, at most 6.
    int consecutiveLimits_ = 0;
    Platform::Logger log_{"ClaudeQuota"};
};

} // namespace Ambrel::Schedule
