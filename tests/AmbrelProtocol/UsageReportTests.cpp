/*
 * Checks usage reports in their JSON form, equality of plans and the labels made from limit keys.
 * Fixtures cover round trips and refused shapes, while values built in code cover what a JSON
 * fixture cannot hold, such as a percentage that is not a number.
 */
#include "AmbrelProtocol/UsageReport.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace UsageReportTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

TEST(UsageReportCoding, FixturesRoundTrip)
{
    const auto empty = expectWireRoundTrip<UsageReport>("usage-report-minimal.json");
    EXPECT_TRUE(empty.plans.empty());

    const auto report = expectWireRoundTrip<UsageReport>("usage-report-full.json");
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(report.plans.size(), 3U);
    EXPECT_EQ(report.plans[0].limits[0].percent, 37.5);
    EXPECT_EQ(report.plans[0].updatedAt.secondsSince1970, 1765843200.5);
    EXPECT_EQ(report.plans[2].id(), "gemini");

    const auto written = writeWire(report);
    EXPECT_TRUE(written["plans"][2]["limits"].is_array());
    EXPECT_TRUE(written["plans"][0]["updatedAt"].is_number());
    // The written limit has exactly these three keys, so absent optional values are left out. The
    // JSON library compares numbers by value, so 0 also equals 0.0.
    EXPECT_EQ(written["plans"][0]["limits"][1], nlohmann::json::parse(
        R"({"id":"seven_day","label":"Weekly · All models","percent":0})"));
}

TEST(UsageReportCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<UsageReport>("usage-report-invalid.json");
    // An explicit null counts as an absent value, not as a wrong type.
    const auto usage = readWireText<PlanUsage>(
        R"({"agentId":"codex","agentName":"Codex","limits":[],"updatedAt":0,"plan":null,"note":null})");
    EXPECT_FALSE(usage.plan);
    EXPECT_FALSE(usage.note);
}

TEST(UsageReportCoding, PercentMustBeFiniteToWrite)
{
    PlanUsage usage{"claude", "Claude Code", std::nullopt, {{"five_hour", "Current session (5 hours)", 0, std::nullopt, std::nullopt}}, Date{}, std::nullopt};
    // JSON has no notation for NaN, so writing has to fail instead of sending something else in
    // its place.
    usage.limits[0].percent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(writeWire(UsageReport{{usage}}), EncodeError);
}

TEST(PlanUsageEquality, LimitOrderMatters)
{
    const UsageLimit session{"five_hour", "Current session (5 hours)", 10, std::nullopt, std::nullopt};
    const UsageLimit weekly{"seven_day", "Weekly · All models", 20, std::nullopt, std::nullopt};
    PlanUsage first{"claude", "Claude Code", std::nullopt, {session, weekly}, Date{1}, std::nullopt};
    PlanUsage second = first;
    std::swap(second.limits[0], second.limits[1]);
    EXPECT_NE(first, second);
    // The id does not depend on the limits, so two plans can differ and still share it.
    EXPECT_EQ(first.id(), second.id());
}

TEST(ClaudeUsageLimitLabel, NamesServiceKeys)
{
    // A leading seven_day_ turns into "Weekly · ", as in seven_day_opus. In five_hour_seven_day_x
    // the same part stands in the middle, where it vanishes without adding "Weekly". The remaining
    // words get one capital each, so EXTRA becomes Extra.
    const std::pair<const char*, const char*> cases[] = {
        {"five_hour", "Current session (5 hours)"},
        {"seven_day", "Weekly · All models"},
        {"seven_day_opus", "Weekly · Opus"},
        {"seven_day_oauth_apps", "Weekly · Oauth Apps"},
        {"extra_usage", "Extra Usage"},
        {"EXTRA_usage", "Extra Usage"},
        {"five_hour_seven_day_x", "Five Hour X"},
    };
    for (const auto& [key, label] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(claudeUsageLimitLabel(key), label);
    }
}

} // namespace UsageReportTests
