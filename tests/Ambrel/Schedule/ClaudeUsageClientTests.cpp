/*
 * Runs single fetches against a local fake server and compares the whole outcome: the plan with
 * its limits and note, the status and the server's requested wait. The clock is fixed, so the
 * plan's time is known in advance. Counting the requests received also shows when nothing was
 * sent, as with an expired token or a server that fails verification.
 */
#include "Ambrel/Schedule/ClaudeUsageClient.hpp"

#include "AsyncTestSupport.hpp"
#include "FakeClaudeUsage.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace ClaudeUsageClientTests {

using namespace Ambrel::Schedule;
using AmbrelProtocol::UsageLimit;
using Foundation::Date;

namespace {

const Date fetchTime = *Date::fromRFC3339("2029-06-01T15:00:00Z");

ClaudeCredentials teamCredentials()
{
    // Subscription and tier together give the "Team (20x)" that the expected plans carry. There is
    // no expiry, so a test that wants one sets it itself.
    return ClaudeCredentials{"token-1", std::nullopt, "team", "plan_20x_a"};
}

ClaudeQuotaFetch fetchOnce(const ClaudeUsageClient::Endpoint& endpoint, ClaudeCredentials credentials)
{
    // Each call makes a new client, so nothing carries over from one case to the next. The
    // coroutine is run to its end within the return statement, while the client is still alive.
    const ClaudeUsageClient client([] { return fetchTime; }, endpoint);
    return TestSupport::runToEnd(client.fetch(std::move(credentials)));
}

nlohmann::json answer(int status, std::string body, nlohmann::json headers = nlohmann::json::object())
{
    return {{"status", status}, {"body", std::move(body)}, {"headers", std::move(headers)}};
}

} // namespace

TEST(ClaudeUsageClient, TurnsEachAnswerIntoItsOutcome)
{
    struct Case {
        const char* name;
        nlohmann::json answer;
        // Not always the HTTP status: a 200 whose body gives no usable limits is expected as 0,
        // the same as when no answer came at all.
        std::int64_t status;
        std::optional<std::string> note;
        std::vector<UsageLimit> limits;
        // Defaulted so that only the rate-limited row has to name it.
        std::optional<double> retryAfter = std::nullopt;
    };
    // In the first row the five-hour window leads although it comes last in the body, the null
    // window vanishes and the fraction of a second is dropped from the reset. In the second, 130
    // becomes 100, -5 becomes 0 and the share given as text is left out. A reset without a time of
    // day, or one that falls before year 0 once converted to UTC, is lost while its limit stays.
    // The last body is valid JSON with a limit, but its filler alone is 1 MiB, so it counts as no
    // answer.
    const Case cases[] = {
        {"limits in display order",
            answer(200, R"({"seven_day_alpha":{"utilization":3,"resets_at":"2030-01-01T10:00:00.123456+00:00"},)"
                        R"("seven_day":null,"five_hour":{"utilization":12.5}})"),
            200, std::nullopt,
            {UsageLimit{"five_hour", "Current session (5 hours)", 12.5, std::nullopt, std::nullopt},
                UsageLimit{"seven_day_alpha", "Weekly \u00b7 Alpha", 3, Date::fromRFC3339("2030-01-01T10:00:00Z"),
                    std::nullopt}}},
        {"clamped shares, text dropped, others by name, unreadable resets",
            answer(200, R"({"b_x":{"utilization":130},"a_y":{"utilization":-5},"seven_day":{"utilization":"12"},)"
                        R"("c_z":{"utilization":1,"resets_at":"2030-01-01"},)"
                        R"("d_w":{"utilization":2,"resets_at":"0000-01-01T00:00:00+01:00"}})"),
            200, std::nullopt,
            {UsageLimit{"a_y", "A Y", 0, std::nullopt, std::nullopt},
                UsageLimit{"b_x", "B X", 100, std::nullopt, std::nullopt},
                UsageLimit{"c_z", "C Z", 1, std::nullopt, std::nullopt},
                UsageLimit{"d_w", "D W", 2, std::nullopt, std::nullopt}}},
        {"no limits", answer(200, "{}"), 0, "Anthropic did not return usage limits. No percentage has been assumed.", {}},
        {"not an object", answer(200, "[]"), 0, "Anthropic returned an invalid usage response.", {}},
        {"not JSON", answer(200, "<html>"), 0, "Anthropic returned an invalid usage response.", {}},
        {"sign-in refused", answer(401, "{}"), 401, "Claude Code sign-in expired. Run /login again.", {}},
        {"server failure", answer(500, "{}"), 500, "Could not refresh Claude usage (HTTP 500).", {}},
        {"redirect not followed", answer(302, "", {{"Location", "https://localhost:1/api/oauth/usage"}}), 302,
            "Could not refresh Claude usage (HTTP 302).", {}},
        {"rate-limited", answer(429, "", {{"Retry-After", "120"}}), 429,
            "Anthropic rate-limited the usage query (HTTP 429).", {}, 120},
        {"body over 1 MiB", answer(200, R"({"five_hour":{"utilization":1},"x":")" + std::string(1024 * 1024, 'x') + "\"}"),
            0, "Could not reach Anthropic.", {}},
    };
    TestSupport::FakeClaudeUsage fake;
    std::size_t requests = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // One scripted answer for each case, matched by the count at the end of the loop: exactly
        // one request is made, so failures are not tried again here.
        fake.script({testCase.answer});
        const auto fetch = fetchOnce(fake.endpoint(), teamCredentials());
        EXPECT_EQ(fetch,
            (ClaudeQuotaFetch{{"claude", "Claude Code", "Team (20x)", testCase.limits, fetchTime, testCase.note},
                testCase.status, testCase.retryAfter}));
        EXPECT_EQ(fake.requests().size(), ++requests);
    }
}

TEST(ClaudeUsageClient, SendsTheTokenAndHeadersInOrder)
{
    TestSupport::FakeClaudeUsage fake;
    fake.script({answer(200, R"({"five_hour":{"utilization":1}})")});
    fetchOnce(fake.endpoint(), teamCredentials());
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/api/oauth/usage");
    // The recorded headers are a list of name and value pairs, which keeps the order in which they
    // were sent. Only the three of interest are picked out, so others that the HTTP library adds
    // do not matter.
    std::vector<nlohmann::json> sent;
    for (const auto& header : requests[0]["headers"])
        if (header[0] == "Authorization" || header[0] == "anthropic-beta" || header[0] == "Accept")
            sent.push_back(header);
    EXPECT_EQ(sent,
        (std::vector<nlohmann::json>{{"Authorization", "Bearer token-1"}, {"anthropic-beta", "oauth-2025-04-20"},
            {"Accept", "application/json"}}));
}

TEST(ClaudeUsageClient, AnExpiredTokenSendsNothingAndNoAnswerMeansUnreachable)
{
    TestSupport::FakeClaudeUsage fake;
    fake.script({answer(200, R"({"five_hour":{"utilization":1}})")});
    auto credentials = teamCredentials();

    // One millisecond past its expiry the token is refused locally with the same 401 a server
    // would give. The scripted answer stays queued for the next fetch.
    credentials.expiresAt = Date::fromMillisecondsSince1970(fetchTime.millisecondsSince1970() - 1);
    const auto expired = fetchOnce(fake.endpoint(), credentials);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.plan.note, "Claude Code's sign-in token expired. Use Claude Code to refresh its own login.");
    EXPECT_TRUE(fake.requests().empty());

    // A token that expires exactly now still counts as valid, and the request goes out.
    credentials.expiresAt = fetchTime;
    EXPECT_EQ(fetchOnce(fake.endpoint(), credentials).status, 200);
    EXPECT_EQ(fake.requests().size(), 1U);

    // Stays in scope during the fetch, so that the port it stands for is still the closed one when
    // the client tries to connect.
    const TestSupport::ClosedPort closedPort;
    const auto closed = fetchOnce({"127.0.0.1", std::to_string(closedPort.port()), std::nullopt}, credentials);
    EXPECT_EQ(closed, (ClaudeQuotaFetch{{"claude", "Claude Code", "Team (20x)", {}, fetchTime, "Could not reach Anthropic."}, 0,
                          std::nullopt}));
}

TEST(ClaudeUsageClient, RefusesAServerItCannotVerify)
{
    TestSupport::FakeClaudeUsage fake;
    auto endpoint = fake.endpoint();
    // Without the fake's authority the client has no ground to accept its certificate. The
    // connection fails before any request is sent, so the token does not leave the client, and the
    // note is the same as for a server that cannot be reached.
    endpoint.authority.reset();
    EXPECT_EQ(fetchOnce(endpoint, teamCredentials()).plan.note, "Could not reach Anthropic.");
    EXPECT_TRUE(fake.requests().empty());
}

} // namespace ClaudeUsageClientTests
