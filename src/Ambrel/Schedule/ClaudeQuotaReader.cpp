#include "Ambrel/Schedule/ClaudeQuotaReader.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <span>

namespace Ambrel::Schedule {

namespace {

using AmbrelProtocol::PlanUsage;

constexpr double minimumInterval = 60;
constexpr double firstLimitWait = 300;
constexpr double longestLimitWait = 1800;
// However long a server asks, Claude usage is asked for again within a day.
constexpr double longestServerWait = 86400;
constexpr int mostCountedLimits = 6;

constexpr const char* noSignInNote = "No Claude Code sign-in found. Run claude in Terminal, then /login.";
constexpr const char* signInChangedNote = "Claude sign-in changed. Refresh usage again.";

Platform::SHA256Digest tokenDigest(const std::string& token)
{
    return Platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
}

// The wait after the `count`th rate-limit answer in a row, without a server's wish.
double limitBackoff(int count)
{
    return std::min(firstLimitWait * std::pow(2.0, count - 1), longestLimitWait);
}

// "3:05 PM": the local time of day in the short English form.
std::string shortTimeText(Foundation::Date date)
{
    ::tzset(); // Picks up a changed TZ.
    const auto time = static_cast<std::time_t>(std::floor(date.secondsSince1970));
    std::tm fields{};
    ::localtime_r(&time, &fields);
    const int hour = fields.tm_hour % 12 == 0 ? 12 : fields.tm_hour % 12;
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d %s", hour, fields.tm_min, fields.tm_hour < 12 ? "AM" : "PM");
    return text;
}

} // namespace

std::shared_ptr<ClaudeQuotaReader> ClaudeQuotaReader::make(asio::any_io_executor executor, std::filesystem::path home,
    ClaudeUsageClient client, WallClock now)
{
    return std::shared_ptr<ClaudeQuotaReader>(
        new ClaudeQuotaReader(std::move(executor), std::move(home), std::move(client), std::move(now)));
}

ClaudeQuotaReader::ClaudeQuotaReader(asio::any_io_executor executor, std::filesystem::path home,
    ClaudeUsageClient client, WallClock now)
    : strand_(asio::make_strand(std::move(executor)))
    , home_(std::move(home))
    , client_(std::move(client))
    , now_(std::move(now))
{
}

PlanUsage ClaudeQuotaReader::noteReport(std::string note, Foundation::Date now)
{
    return PlanUsage{"claude", "Claude Code", std::nullopt, {}, now, std::move(note)};
}

asio::awaitable<PlanUsage> ClaudeQuotaReader::currentUsage()
{
    return currentUsageHolding(shared_from_this());
}

asio::awaitable<PlanUsage> ClaudeQuotaReader::currentUsageHolding(std::shared_ptr<ClaudeQuotaReader> self)
{
    co_return co_await Platform::onStrand(self->strand_, self->currentUsageHere());
}

asio::awaitable<PlanUsage> ClaudeQuotaReader::currentUsageHere()
{
    assert(strand_.running_in_this_thread());
    // Read on every call, so that a sign-out or a new token shows at once.
    auto credentials = ClaudeCredentials::read(home_);
    if (!credentials) {
        reset();
        co_return noteReport(noSignInNote, now_());
    }
    const auto digest = tokenDigest(credentials->accessToken);
    if (identity_ != digest) {
        reset();
        identity_ = digest;
    }
    const Foundation::Date now = now_();
    if (credentials->expiresAt && *credentials->expiresAt < now) {
        reset();
        co_return noteReport(claudeTokenExpiredNote, now);
    }
    if (now < nextFetch_ && displayed_)
        co_return *displayed_;
    auto outcome = pending_;
    if (!outcome) {
        outcome = std::make_shared<Outcome>(strand_);
        pending_ = outcome;
        asio::co_spawn(strand_, runFetch(shared_from_this(), outcome, std::move(*credentials)),
            Platform::logFailure(log_, "Claude usage query"));
    }
    co_return co_await finish(std::move(outcome), digest);
}

// Runs apart from its callers and outside the strand, so that the strand serves other calls
// meanwhile and a caller who stops waiting does not end the query for the others.
asio::awaitable<void> ClaudeQuotaReader::runFetch(std::shared_ptr<ClaudeQuotaReader> self,
    std::shared_ptr<Outcome> outcome, ClaudeCredentials credentials)
{
    auto query = self->client_.fetch(std::move(credentials));
    // A strand of its own: the connection's timer and its reads must not run at once.
    auto [failure, fetched] = co_await asio::co_spawn(asio::make_strand(self->strand_.get_inner_executor()),
        std::move(query), asio::as_tuple(asio::use_awaitable));
    if (failure)
        outcome->fail(failure);
    else
        outcome->succeed(std::move(fetched));
}

asio::awaitable<PlanUsage> ClaudeQuotaReader::finish(std::shared_ptr<Outcome> outcome, Platform::SHA256Digest identity)
{
    const ClaudeQuotaFetch fetch = co_await outcome->wait();
    assert(strand_.running_in_this_thread());
    if (identity_ != identity)
        co_return noteReport(signInChangedNote, now_());
    // Another waiter of the same query has applied it already, or a reset let it go.
    if (pending_ != outcome)
        co_return displayed_ ? *displayed_ : fetch.plan;
    pending_.reset();
    const Foundation::Date now = now_();
    switch (fetch.status) {
    case 200:
        consecutiveLimits_ = 0;
        lastSuccess_ = fetch.plan;
        displayed_ = fetch.plan;
        nextFetch_ = Foundation::Date{now.secondsSince1970 + minimumInterval};
        co_return fetch.plan;
    case 401:
    case 403:
        // Figures of a sign-in that Anthropic refused are not shown again.
        lastSuccess_.reset();
        displayed_ = fetch.plan;
        nextFetch_ = Foundation::Date{now.secondsSince1970 + minimumInterval};
        co_return fetch.plan;
    case 429: {
        consecutiveLimits_ = std::min(consecutiveLimits_ + 1, mostCountedLimits);
        const double asked = fetch.retryAfter.value_or(limitBackoff(consecutiveLimits_));
        co_return applyLimited(fetch, std::clamp(asked, minimumInterval, longestServerWait), now);
    }
    default:
        co_return applyLimited(fetch, minimumInterval, now);
    }
}

PlanUsage ClaudeQuotaReader::applyLimited(const ClaudeQuotaFetch& fetch, double waitSeconds, Foundation::Date now)
{
    nextFetch_ = Foundation::Date{now.secondsSince1970 + waitSeconds};
    PlanUsage shown = lastSuccess_ ? *lastSuccess_ : fetch.plan;
    shown.note = fetch.plan.note.value_or("Could not refresh usage.") + " "
        + (lastSuccess_ ? "Showing the last successful usage; its timestamp is unchanged."
                        : "Usage is temporarily unavailable.")
        + " Next request after " + shortTimeText(nextFetch_)
        + ". Refreshing during this interval uses the same cached report.";
    displayed_ = shown;
    return shown;
}

// A query in flight is let go, not cancelled: its waiters find the identity or the query
// changed and drop its result.
void ClaudeQuotaReader::reset()
{
    identity_.reset();
    pending_.reset();
    lastSuccess_.reset();
    displayed_.reset();
    nextFetch_ = Foundation::distantPast;
    consecutiveLimits_ = 0;
}

} // namespace Ambrel::Schedule
