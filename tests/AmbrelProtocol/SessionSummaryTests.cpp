/*
 * Checks how session summaries and their settings and context usage are coded, compared and
 * queried. Fixture documents go through a full read and write, while small values built in place
 * test lookups, the usage fraction and the shortening of the last message. Dates are read and
 * written in whichever form the coder is given.
 */
#include "AmbrelProtocol/SessionSummary.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"

#include <gtest/gtest.h>

namespace SessionSummaryTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

namespace {

// The identifier doubles as the label, so a lookup result can be recognised by its id.
SessionSetting settingWithCategory(const std::string& id, std::optional<std::string> category)
{
    return SessionSetting{id, id, std::move(category), "v", {}};
}

} // namespace

TEST(SessionSummaryCoding, FixturesRoundTrip)
{
    const auto full = expectWireRoundTrip<SessionSummary>("session-summary-full.json");
    EXPECT_EQ(full.status, SessionStatus::Waiting);
    EXPECT_EQ(full.context->updatedAt, Date::fromMillisecondsSince1970(1700000059000));
    EXPECT_EQ(full.createdAt.iso8601(), "2023-11-14T22:13:20Z");

    const auto minimal = expectWireRoundTrip<SessionSummary>("session-summary-minimal.json");
    const nlohmann::json written = writeWire(minimal);
    for (const char* key : {"lastMessage", "modeId", "modelId", "context", "settings", "groupId"})
        EXPECT_FALSE(written.contains(key)) << key;
    // An empty list of modes is still written as an array, unlike the optional keys above, which
    // are left out.
    EXPECT_EQ(written.at("modes"), nlohmann::json::array());
}

TEST(SessionSummaryCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<SessionSummary>("session-summary-invalid.json");
}

TEST(SessionSummaryCoding, NullOptionalAndKnownStatusTexts)
{
    nlohmann::json document = wireDocument("session-summary-minimal.json");
    document["lastMessage"] = nullptr;
    document["status"] = "paused";
    // Unknown keys must not stop a summary from being read.
    document["unknownKey"] = true;
    const auto summary = readWire<SessionSummary>(document);
    EXPECT_FALSE(summary.lastMessage);
    EXPECT_EQ(summary.status, SessionStatus::Paused);
    EXPECT_EQ(sessionStatusFromWire("running"), SessionStatus::Running);
    // Status texts are matched by exact case, and an unknown one gives no value instead of a
    // default.
    EXPECT_FALSE(sessionStatusFromWire("Running"));
}

TEST(SessionSummaryCoding, DatesFollowTheCoder)
{
    const ContextUsage usage{1, 2, Date::fromMillisecondsSince1970(1700000000000)};
    // Wire dates are milliseconds since 1970, so the 1700000000500 below reads as 1700000000.5
    // seconds.
    EXPECT_EQ(writeWire(usage).at("updatedAt"), 1700000000000.0);
    EXPECT_EQ(encodeDocument(usage, DateForm::ISO8601).at("updatedAt"), "2023-11-14T22:13:20Z");
    EXPECT_EQ(readWireText<ContextUsage>(R"({"used":1,"size":2,"updatedAt":1700000000500.0})").updatedAt.secondsSince1970,
        1700000000.5);
}

TEST(SessionSummaryEquality, RevAndAccessCount)
{
    const auto summary = readWire<SessionSummary>(wireDocument("session-summary-full.json"));
    auto changed = summary;
    changed.rev += 1;
    EXPECT_NE(summary, changed);
    // Starting again from the original leaves access as the only difference; otherwise the changed
    // revision would already make the two unequal.
    changed = summary;
    changed.access = AccessLevel::Full;
    EXPECT_NE(summary, changed);
}

TEST(SessionSummarySetting, FindsTheFirstSettingOfTheCategoryText)
{
    SessionSummary summary;
    // A missing list and an empty list both answer that there is no such setting.
    EXPECT_FALSE(summary.setting(SessionSetting::Category::Model));
    summary.settings = std::vector<SessionSetting>{};
    EXPECT_FALSE(summary.setting(SessionSetting::Category::Model));

    // The Effort category is written as thought_level, so the entry whose category text is
    // "effort" must be passed over. Two model entries show that the first one wins, and
    // model_config must not be taken for model.
    summary.settings = {settingWithCategory("none", std::nullopt), settingWithCategory("plainEffort", "effort"),
        settingWithCategory("effort", "thought_level"), settingWithCategory("firstModel", "model"),
        settingWithCategory("secondModel", "model"), settingWithCategory("config", "model_config")};
    EXPECT_EQ(summary.setting(SessionSetting::Category::Effort)->id, "effort");
    EXPECT_EQ(summary.setting(SessionSetting::Category::Model)->id, "firstModel");
    EXPECT_EQ(summary.setting(SessionSetting::Category::ModelConfig)->id, "config");
    EXPECT_FALSE(summary.setting(SessionSetting::Category::Mode));
    EXPECT_EQ(sessionSettingCategoryFromWire("thought_level"), SessionSetting::Category::Effort);
    EXPECT_FALSE(sessionSettingCategoryFromWire("effort"));
}

TEST(SessionSettingCurrent, FirstOptionWithTheValue)
{
    // Two options share the value b, and the earlier one is chosen.
    SessionSetting setting{"model", "Model", "model", "b", {{"a", "A", std::nullopt}, {"b", "First B", std::nullopt}, {"b", "Second B", std::nullopt}}};
    EXPECT_EQ(setting.current()->name, "First B");
    setting.value = "z";
    EXPECT_FALSE(setting.current());
}

TEST(ContextUsageFraction, ClampsAboveAndGuardsTheSize)
{
    // A size of zero or less gives 0 and avoids the division. Above the size, the fraction stops
    // at 1, as with 300 of 200, but negative use is not raised to zero: -50 of 200 stays -0.25.
    const auto fraction = [](std::int64_t used, std::int64_t size) { return ContextUsage{used, size, Date{}}.fraction(); };
    EXPECT_EQ(fraction(10, 0), 0.0);
    EXPECT_EQ(fraction(10, -5), 0.0);
    EXPECT_EQ(fraction(50, 200), 0.25);
    EXPECT_EQ(fraction(300, 200), 1.0);
    EXPECT_EQ(fraction(-50, 200), -0.25);
}

TEST(SessionSummaryPreview, CutsAtWholeCharacters)
{
    // Exactly 120 characters pass unchanged; the ellipsis appears only when something is cut and
    // comes on top of the 120.
    EXPECT_EQ(lastMessagePreview(std::string(120, 'a')), std::string(120, 'a'));
    EXPECT_EQ(lastMessagePreview(std::string(121, 'a')), std::string(120, 'a') + "\u2026");
    // A waving hand with a skin-tone modifier is one character of eight bytes.
    std::string text(119, 'a');
    // The hand is the 120th character, although the text is now 127 bytes long. Adding b makes
    // 121, so the cut falls right after the complete hand.
    text += "\U0001F44B\U0001F3FD";
    EXPECT_EQ(lastMessagePreview(text + "b"), text + "\u2026");
}

} // namespace SessionSummaryTests
