/*
 * Checks the URL-safe base64 coder both ways: the writer emits '-' and '_' and no '=', while the
 * reader also takes padding and the standard '+' and '/', and answers nullopt for malformed text.
 */
#include "Foundation/Base64URL.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Base64URLTests {

using namespace Foundation;

TEST(Base64URL, EncodesWithTheURLAlphabetAndNoPadding)
{
    EXPECT_EQ(Base64URL::encode(Bytes{}), "");
    EXPECT_EQ(Base64URL::encode(Bytes{0xfb}), "-w");
    EXPECT_EQ(Base64URL::encode(Bytes{0xfb, 0xff, 0xbf}), "-_-_");
    const std::string key = Base64URL::encode(Bytes(32, 0xff));
    // Thirty bytes fill ten groups of 40 characters, and the last two bytes need three more: 43.
    EXPECT_EQ(key.size(), 43u);
    EXPECT_EQ(key.find_first_of("=+/"), std::string::npos);
}

TEST(Base64URL, DecodesStrictlyWithOrWithoutPadding)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<Bytes> expected;
    };
    // One character carries six bits, too few for a byte, so lengths of 4k+1 are refused.
    const Case cases[] = {
        {"empty", "", Bytes{}},
        {"two characters give one byte", "-w", Bytes{0xfb}},
        {"with its padding", "-w==", Bytes{0xfb}},
        {"standard alphabet", "+/+/", Bytes{0xfb, 0xff, 0xbf}},
        {"one character", "A", std::nullopt},
        {"4k+1 characters", "AAAAA", std::nullopt},
        {"a space", "AA AA", std::nullopt},
        {"a line break", "AAAA\nAAAA", std::nullopt},
        {"padding inside", "A=AA", std::nullopt},
        {"outside the alphabet", "AA*A", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(Base64URL::decode(testCase.text), testCase.expected);
    }
}

} // namespace Base64URLTests
