/*
 * Runs a child program for one quota exchange and turns its JSON answer into a usage plan. The
 * query sets up a strand, starts the transport and then the connection on it, and sets a timer
 * running beside two requests made one after the other. The second answer goes through the plan
 * mapping, which sorts each known snapshot into a limit or an unlimited note. An exchange that
 * fails still passes through the same shutdown before its error is thrown.
 */
#include "ACP/CopilotQuota.hpp"

#include "ACP/ACPConnection.hpp"
#include "ACP/CopilotQuotaError.hpp"
#include "ACP/ProcessTransport.hpp"
#include "Foundation/UnicodeText.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unicode/numberformatter.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace ACP::CopilotQuota {

namespace {

using AmbrelProtocol::UsageLimit;
using Foundation::JSONValue;

// The key both finds the snapshot in the answer and identifies the resulting limit; the label is
// the text shown for it.
struct QuotaKind {
    const char* key;
    const char* label;
};
// In the order of their keys, which is the order of the limits.
constexpr QuotaKind quotaKinds[] = {
    {"chat", "Chat"}, {"completions", "Code Completions"}, {"premium_interactions", "Premium Usage"}};

// Joined last into the plan's note, so the note has text even when no quota is unlimited.
constexpr std::string_view quotaSource = "Source: Copilot account quota on Proxy";
constexpr int supportedProtocolVersion = 3;

std::optional<double> numberOf(const JSONValue& object, std::string_view key)
{
    const auto member = object[key];
    return member ? member->doubleValue() : std::nullopt;
}

// A missing or non-Boolean member counts as neither true nor false, so this is not the opposite of
// isFalse.
bool isTrue(const JSONValue& object, std::string_view key)
{
    const auto member = object[key];
    return member && member->boolValue() == true;
}

bool isFalse(const JSONValue& object, std::string_view key)
{
    const auto member = object[key];
    return member && member->boolValue() == false;
}

// A count as an English reader writes it: grouped thousands, at most two fraction digits.
std::string requestCountText(double value)
{
    // Built on the first call and reused afterwards. 1234.567 gives "1,234.57" and 300 gives
    // "300".
    static const icu::number::LocalizedNumberFormatter formatter
        = icu::number::NumberFormatter::withLocale(icu::Locale::getUS())
              .precision(icu::number::Precision::minMaxFraction(0, 2));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString formatted = formatter.formatDouble(value, status).toString(status);
    std::string text;
    // The fallback has no grouping and six decimals: 300 becomes "300.000000".
    if (U_FAILURE(status))
        return std::to_string(value);
    return formatted.toUTF8String(text);
}

// The shortest text that reads back as the same number, with ".0" on a whole one.
std::string overageText(double value)
{
    // The shortest form of a double fits easily in 64 characters, so the error code is not
    // checked. No terminating zero is written, hence the text is built from the end pointer.
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, written.ptr);
    // 2 becomes "2.0", while "0.5" and an exponent form such as "1e+30" stay as they are. The
    // caller passes finite values only.
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::optional<Foundation::Date> resetDateOf(const JSONValue& snapshot, Foundation::Date now)
{
    const auto member = snapshot["resetDate"];
    const auto text = member ? member->stringValue() : std::nullopt;
    if (!text)
        return std::nullopt;
    auto date = Foundation::Date::fromISO8601(*text);
    if (!date)
        date = Foundation::Date::fromRFC3339(*text);
    // A date equal to now is dropped too; the limit itself is kept, just without a reset date.
    if (!date || *date <= now)
        return std::nullopt;
    return date;
}

// With 1200 used of 1500, an overage of 2 and neither flag set, the result is "Used 1,200 / 1,500
// requests · Additional usage 2.0".
std::string detailOf(const JSONValue& snapshot, double used, double entitlement)
{
    std::string detail = "Used " + requestCountText(used) + " / " + requestCountText(entitlement);
    detail += isTrue(snapshot, "tokenBasedBilling") ? " · Token-based quota" : " requests";
    const auto overage = numberOf(snapshot, "overage");
    if (overage && std::isfinite(*overage) && *overage > 0)
        detail += " · Additional usage " + overageText(*overage);
    if (isTrue(snapshot, "overageAllowedWithExhaustedQuota"))
        detail += " · Overage enabled";
    return detail;
}

struct QuotaFindings {
    std::vector<UsageLimit> limits;
    std::vector<std::string> unlimited;
};

// Adds what one snapshot tells; a snapshot without quota or with a missing or odd number
// tells nothing.
void addSnapshot(const JSONValue& snapshot, const QuotaKind& kind, Foundation::Date now, QuotaFindings& findings)
{
    // Only an explicit false ends here; a snapshot that lacks the member is still read.
    if (isFalse(snapshot, "hasQuota"))
        return;
    const auto entitlement = numberOf(snapshot, "entitlementRequests");
    const auto used = numberOf(snapshot, "usedRequests");
    if (!entitlement || !std::isfinite(*entitlement) || !used || !std::isfinite(*used) || *used < 0)
        return;
    // Must come before the check for negative entitlements, which would discard the -1 that marks
    // an unlimited quota.
    if (isTrue(snapshot, "isUnlimitedEntitlement") || *entitlement == -1) {
        findings.unlimited.push_back(std::string(kind.label) + ": Unlimited");
        return;
    }
    const auto remaining = numberOf(snapshot, "remainingPercentage");
    // The range test is written as a negation so that NaN, for which both comparisons are false,
    // is rejected as well.
    if (*entitlement < 0 || !remaining || !(*remaining >= 0 && *remaining <= 100))
        return;
    // The limit carries the percentage used, taken from the remaining share and not from the
    // counts: 75 remaining gives 25.
    findings.limits.push_back(UsageLimit{
        kind.key, kind.label, 100 - *remaining, resetDateOf(snapshot, now), detailOf(snapshot, *used, *entitlement)});
}

// The exchange proper; every failure is thrown as it comes.
asio::awaitable<AmbrelProtocol::PlanUsage> exchangeQuota(std::shared_ptr<ACPConnection> connection)
{
    // The version is checked before the quota is asked for. Whatever kind of error is thrown from
    // here, queryOnStrand replaces it with Unavailable.
    std::string connectMethod = "connect";
    std::optional<JSONValue> connectParams = JSONValue(JSONValue::Object{});
    const JSONValue connected = co_await connection->request(std::move(connectMethod), std::move(connectParams));
    const auto version = connected["protocolVersion"];
    if (!version || version->intValue() != supportedProtocolVersion)
        throw CopilotQuotaError(CopilotQuotaError::Kind::UnsupportedVersion);
    std::string quotaMethod = "account.getQuota";
    std::optional<JSONValue> quotaParams = JSONValue(JSONValue::Object{});
    const JSONValue answer = co_await connection->request(std::move(quotaMethod), std::move(quotaParams));
    co_return plan(answer, Foundation::Date::now());
}

// Closes the connection when the time is up, which fails the request in flight.
asio::awaitable<void> closeWhenDue(std::shared_ptr<Platform::WaitTimer> timer,
    std::shared_ptr<ACPConnection> connection, std::chrono::nanoseconds timeout)
{
    // The result is false when the wait did not run its full time, as after the cancel in
    // queryOnStrand; the connection is then left alone.
    const bool due = co_await timer->wait(timeout);
    if (due)
        co_await connection->close();
}

asio::awaitable<AmbrelProtocol::PlanUsage> queryOnStrand(Platform::Strand strand, std::filesystem::path executable,
    std::map<std::string, std::string> environment, std::chrono::nanoseconds timeout,
    std::shared_ptr<Platform::WaitClock> clock)
{
    std::vector<std::string> arguments{"--headless", "--no-auto-update", "--stdio"};
    auto transport = ProcessTransport::make(strand, std::move(executable), std::move(arguments), std::move(environment),
        std::nullopt, Framing::ContentLength);
    auto connection = ACPConnection::make(strand, transport);
    // A launch failure leaves from here unchanged, because only the outcome of the exchange below
    // is translated.
    co_await transport->start();
    co_await connection->start();
    std::shared_ptr<Platform::WaitTimer> timer = clock->makeTimer(strand);
    // The time starts after the launch and covers both requests together, not each one.
    asio::co_spawn(strand, closeWhenDue(timer, connection, timeout),
        Platform::logFailure(Platform::Logger("CopilotQuota"), "quota time limit"));
    // The exception is taken as a value so that the shutdown below runs on both outcomes; a catch
    // block could not await it.
    auto [failure, usage] = co_await asio::co_spawn(strand, exchangeQuota(connection), asio::as_tuple(asio::use_awaitable));
    // Ends the time limit's coroutine, which otherwise would hold the connection until the
    // timeout.
    timer->cancel();
    co_await connection->stop();
    co_await transport->stop();
    if (failure)
        throw CopilotQuotaError(CopilotQuotaError::Kind::Unavailable);
    co_return usage;
}

} // namespace

AmbrelProtocol::PlanUsage plan(const JSONValue& answer, Foundation::Date now)
{
    const auto snapshots = answer["quotaSnapshots"];
    const auto members = snapshots ? snapshots->objectValue() : std::nullopt;
    if (!members || members->empty())
        throw CopilotQuotaError(CopilotQuotaError::Kind::InvalidResponse);
    QuotaFindings findings;
    // Walking the fixed table instead of the answer settles the order of the limits and ignores
    // unknown snapshots.
    for (const auto& kind : quotaKinds)
        if (const auto snapshot = (*snapshots)[kind.key])
            addSnapshot(*snapshot, kind, now, findings);
    // Checked before the source is added, since afterwards the list of notes could never be empty.
    if (findings.limits.empty() && findings.unlimited.empty())
        throw CopilotQuotaError(CopilotQuotaError::Kind::InvalidResponse);
    findings.unlimited.emplace_back(quotaSource);
    return AmbrelProtocol::PlanUsage{"copilot", "GitHub Copilot", std::nullopt, std::move(findings.limits), now,
        Foundation::UnicodeText::joined(findings.unlimited, "; ")};
}

asio::awaitable<AmbrelProtocol::PlanUsage> query(std::filesystem::path executable,
    std::map<std::string, std::string> environment, std::chrono::nanoseconds timeout,
    std::shared_ptr<Platform::WaitClock> clock)
{
    // One strand for the exchange and its timer, whose waits may not be shared between threads.
    Platform::Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await Platform::onStrand(strand,
        queryOnStrand(strand, std::move(executable), std::move(environment), timeout, std::move(clock)));
}

} // namespace ACP::CopilotQuota
