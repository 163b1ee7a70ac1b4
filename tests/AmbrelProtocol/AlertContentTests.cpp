/*
 * Pins how AlertContent reads and writes its wire form, and how long texts are shortened to the
 * two character limits it declares. Fixture files drive the coding tests through the shared
 * round-trip and rejection helpers, and the cutting test calls UnicodeText directly with those
 * limits. The tests share no state, so their order does not matter.
 */
#include "AmbrelProtocol/AlertContent.hpp"

#include "AmbrelProtocol/ProtocolFixtures.hpp"
#include "Foundation/UnicodeText.hpp"

#include <gtest/gtest.h>

namespace AlertContentTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using namespace ProtocolFixtures;

TEST(AlertContentCoding, FixturesRoundTrip)
{
    const auto minimal = expectWireRoundTrip<AlertContent>("alert-content-minimal.json");
    // Comparing parsed JSON ignores key order but would expose an absent optional written as null.
    EXPECT_EQ(writeWire(minimal), nlohmann::json::parse(R"({"title":"app","body":"Done"})"));
    const auto full = expectWireRoundTrip<AlertContent>("alert-content-full.json");
    EXPECT_EQ(full.rejectOptionId, "reject");
}

TEST(AlertContentCoding, RejectsInvalidShapes)
{
    expectEveryCaseRejected<AlertContent>("alert-content-invalid.json");
    // A null sessionId reads as absent, and the extra badge key is dropped without failing the
    // read.
    const auto alert = readWireText<AlertContent>(R"({"title":"t","body":"b","sessionId":null,"badge":3})");
    EXPECT_EQ(alert, (AlertContent{"t", "b", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(AlertContentText, CutsAtUserPerceivedCharacters)
{
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // One character, five code points.
    const std::string thumbsUp = "\U0001F44D\U0001F3FD";                        // With a skin-tone modifier.
    const std::string decomposed = "e\u0301";                                   // A base and a combining mark.

    struct Case {
        const char* name;
        std::string text;
        std::size_t characters;
        std::string expected;
    };
    // The ellipsis comes on top of the limit: 161 x's give 160 x's plus one more character. With
    // the 140 limit, 139 z's and the modified thumb make exactly 140 characters, so the cut falls
    // after the emoji. The family is character 160 after 159 a's, so nothing is cut, although
    // counting code points would exceed the limit.
    const Case cases[] = {
        {"exactly at the limit stays whole", std::string(160, 'x'), AlertContent::decisionTextCharacters,
            std::string(160, 'x')},
        {"one more gets an ellipsis", std::string(161, 'x'), AlertContent::decisionTextCharacters,
            std::string(160, 'x') + "\u2026"},
        {"failed turn limit", std::string(200, 'y'), AlertContent::failureTextCharacters,
            std::string(140, 'y') + "\u2026"},
        {"emoji with a modifier kept whole", std::string(139, 'z') + thumbsUp + "more",
            AlertContent::failureTextCharacters, std::string(139, 'z') + thumbsUp + "\u2026"},
        {"joined family counts once", std::string(159, 'a') + family, AlertContent::decisionTextCharacters,
            std::string(159, 'a') + family},
        {"combining mark stays with its letter", std::string(139, 'b') + decomposed + "!",
            AlertContent::failureTextCharacters, std::string(139, 'b') + decomposed + "\u2026"},
        {"empty text", "", AlertContent::decisionTextCharacters, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(UnicodeText::abbreviated(testCase.text, testCase.characters), testCase.expected);
    }
}

} // namespace AlertContentTests
