/*
 * Checks the standard and URL-safe base64 functions that work on Bytes, first with fixed texts and
 * then with generated bytes of every size over a range. The standard reader demands exact padding
 * and its own alphabet, and each decoder reports bad text as an empty optional. The last test
 * shows that JSON coding carries Bytes as a standard base64 string, where bad text becomes a
 * DecodeError instead.
 */
#include "Foundation/Bytes.hpp"

#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace BytesTests {

using namespace Foundation;

TEST(Base64, EncodesWithPadding)
{
    EXPECT_EQ(base64Encode(std::string_view("")), "");
    EXPECT_EQ(base64Encode(std::string_view("f")), "Zg==");
    EXPECT_EQ(base64Encode(std::string_view("fo")), "Zm8=");
    EXPECT_EQ(base64Encode(std::string_view("foo")), "Zm9v");
    EXPECT_EQ(base64Encode(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, DecodesStrictly)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> bytes;
    };
    // "Zh==" reads as "f" like "Zg==": 'h' is 33, binary 100001, and only its top two bits belong
    // to the byte. The four bits left over are dropped, not checked for zero.
    const Case cases[] = {
        {"empty", "", std::string()},
        {"two pads", "Zg==", std::string("f")},
        {"one pad", "Zm8=", std::string("fo")},
        {"no pad", "Zm9vYmFy", std::string("foobar")},
        {"both symbols", "+/+/", std::string("\xfb\xff\xbf")},
        {"missing padding", "Zg", std::nullopt},
        {"length 4k+1", "Zm9vY", std::nullopt},
        {"URL alphabet", "-_-_", std::nullopt},
        {"space", "Zm9 v", std::nullopt},
        {"line break", "Zm9v\nYmFy", std::nullopt},
        {"padding in the middle", "Zg==Zm9v", std::nullopt},
        {"padding inside a group", "Z=g=", std::nullopt},
        {"three pads", "Z===", std::nullopt},
        {"only padding", "====", std::nullopt},
        {"non-ASCII", "Zm9\xc3\xa9", std::nullopt},
        {"bits left under padding", "Zh==", std::string("f")},
        {"bad symbol in a two-group run", "Zm9vY*FyZm9vYmFyZm9v", std::nullopt},
        {"bad symbol in the last group", "Zm9vYmFyZm9vYmFyZm9*", std::nullopt},
        {"padding among two-group runs", "Zm9vYmFyZm9=YmFyZm9v", std::nullopt},
        {"long with two pads", "Zm9vYmFyZm9vYmFyZg==", std::string("foobarfoobarf")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto decoded = base64Decode(testCase.text);
        // ASSERT_EQ leaves the test on a mismatch, so the dereferences below run only when both
        // sides hold a value.
        ASSERT_EQ(decoded.has_value(), testCase.bytes.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->toString(), *testCase.bytes);
        }
    }
}

TEST(Base64, RoundTripsEverySizeAndRefusesAStraySymbolAnywhere)
{
    for (std::size_t size = 0; size <= 40; ++size) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        // The cast keeps the low eight bits, so the bytes run 0xF8, 0x1D, 0x42 and so on, with
        // high and low values mixed.
        for (std::size_t index = 0; index < size; ++index)
            bytes[index] = static_cast<std::uint8_t>(0xF8 + index * 37);
        std::string text = base64Encode(bytes);
        // Integer division rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        EXPECT_EQ(base64Decode(text), bytes);
        // Only the symbols before the padding are replaced in turn below.
        const std::size_t symbols = text.size() - static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
        for (std::size_t position = 0; position < symbols; ++position) {
            // '.' belongs to neither alphabet. The kept character goes back afterwards, so each
            // pass tests a single bad position.
            const char kept = std::exchange(text[position], '.');
            EXPECT_FALSE(base64Decode(text)) << "at " << position;
            text[position] = kept;
        }
    }
}

TEST(Base64URLText, RoundTripsEverySizeWithoutPaddingOrStandardSymbols)
{
    for (std::size_t size = 0; size <= 34; ++size) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        for (std::size_t index = 0; index < size; ++index)
            bytes[index] = static_cast<std::uint8_t>(0xF8 + index * 37);
        const std::string text = base64URLEncode(bytes);
        // Without padding, 1, 2 and 3 bytes give 2, 3 and 4 characters: for 2 bytes, (8 + 2) / 3 =
        // 3.
        EXPECT_EQ(text.size(), (size * 4 + 2) / 3);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(base64URLDecode(text), bytes);
    }
    // Three symbols leave room for one '=' in a group of four, so two are refused.
    EXPECT_FALSE(base64URLDecode("-_8=="));
    EXPECT_FALSE(base64URLDecode("-=_8"));
}

TEST(BytesCoding, TravelsAsStandardBase64Text)
{
    const Bytes bytes{0xFB, 0xFF, 0x00};
    EXPECT_EQ(encodeDocument(bytes, DateForm::SecondsSince2001), "+/8A");
    EXPECT_EQ(decodeJSON<Bytes>(R"("+/8A")"), bytes);
    EXPECT_THROW(decodeJSON<Bytes>(R"("-_8A")"), DecodeError);
    EXPECT_THROW(decodeJSON<Bytes>("[251,255,0]"), DecodeError);
}

} // namespace BytesTests
