// The Qt-free rules of the small pieces: elapsed time, avatars and agent tiles.
#include "Ambrel/UIModels/Kit/AgentTile.hpp"
#include "Ambrel/UIModels/Kit/Avatars.hpp"
#include "Ambrel/UIModels/Kit/ElapsedText.hpp"
#include "AmbrelClient/Service/User.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace Ambrel::UI;

// Elapsed time is built by adding seconds to a fixed start, so the clock plays no part. Fractions
// are cut, not rounded (59.9 gives "59s"), and negative or NaN spans give "0s".
TEST(ElapsedText, SecondsMinutesAndHours)
{
    const Foundation::Date since{1'800'000'000};
    struct Case {
        double seconds;
        const char* text;
    };
    // From one hour on, the seconds drop out: 3661 s is "1h 1m". Hours never turn into days, so
    // 100 hours and 59 seconds reads "100h 0m".
    for (auto [seconds, text] : {Case{-3, "0s"}, Case{0, "0s"}, Case{0.99, "0s"}, Case{59, "59s"},
             Case{59.9, "59s"}, Case{60, "1m 0s"}, Case{3'599, "59m 59s"}, Case{3'600, "1h 0m"},
             Case{3'661, "1h 1m"}, Case{100 * 3600 + 59, "100h 0m"}, Case{std::nan(""), "0s"}})
        EXPECT_EQ(elapsedText(since, Foundation::Date{since.secondsSince1970 + seconds}), text) << seconds;
}

TEST(Avatars, CatalogueOfTwentyDistinctAnimals)
{
    const auto& styles = Avatars::all();
    ASSERT_EQ(styles.size(), 20u);
    EXPECT_EQ(styles.front(), (AvatarStyle{"cat", "\U0001F431", 0xFFE3B3, 0xFFB86B}));
    EXPECT_EQ(styles.back(), (AvatarStyle{"bee", "\U0001F41D", 0xFFF1BF, 0xF5C542}));
    std::set<std::string> ids;
    // The set folds equal ids together, so its size matches the catalogue's only if no id occurs
    // twice.
    for (const auto& style : styles)
        ids.insert(style.id);
    EXPECT_EQ(ids.size(), styles.size());
}

TEST(Avatars, ChosenAvatarElseTheHashOfTheId)
{
    auto user = [](std::string id, std::optional<std::string> avatar) {
        AmbrelClient::User user;
        user.id = std::move(id);
        user.avatar = std::move(avatar);
        return std::optional(user);
    };
    struct Case {
        const char* name;
        std::optional<AmbrelClient::User> user;
        const char* style;
    };
    // The hash starts at 5381 and takes h * 33 + scalar for each code point. "é" is the single
    // scalar 233, so h = 5381 * 33 + 233 = 177806; hashing its two UTF-8 bytes would give another
    // number. A chosen avatar counts only if it matches a catalogue id exactly, case included;
    // otherwise the id's hash decides.
    const Case cases[] = {
        {"no user: h = 5381", std::nullopt, "dog"},
        {"empty id", user("", std::nullopt), "dog"},
        {"id abc: h = 193485963", user("abc", std::nullopt), "panda"},
        {"scalar, not bytes: h = 177806", user("\u00E9", std::nullopt), "lion"},
        {"chosen fox kept", user("abc", "fox"), "fox"},
        {"Fox is not fox", user("abc", "Fox"), "panda"},
        {"unknown choice", user("abc", "dragon"), "panda"},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(Avatars::styleFor(testCase.user).id, testCase.style) << testCase.name;
}

TEST(AgentTile, BuiltInIdsExactlyGetATile)
{
    EXPECT_EQ(agentTile("claude"), (AgentTile{"C", {196, 98, 64}}));
    std::set<std::tuple<int, int, int>> colours;
    for (const char* id : {"claude", "codex", "copilot", "gemini", "opencode", "cursor"}) {
        // Four of the six ids start with "c" and share the letter "C", so the colour has to tell
        // those tiles apart.
        auto tile = agentTile(id);
        ASSERT_TRUE(tile) << id;
        EXPECT_EQ(tile->letter, std::string(1, static_cast<char>(std::toupper(id[0])))) << id;
        colours.insert({tile->color.r, tile->color.g, tile->color.b});
    }
    EXPECT_EQ(colours.size(), 6u) << "one colour per agent";
    for (const char* id : {"Claude", "CODEX", "my-agent", "", "claude "})
        EXPECT_EQ(agentTile(id), std::nullopt) << id;
}
