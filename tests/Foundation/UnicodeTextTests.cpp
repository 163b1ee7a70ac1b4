/*
 * Pins down how the UnicodeText functions treat UTF-8 text: comparison, counting and cutting by
 * user-perceived characters, case mapping, validation, trimming, splitting, ordering and UTF-16
 * conversion. Most expectations stand in tables of cases, whose loops name the current row with
 * SCOPED_TRACE so that a failure can be traced to it. The shared sample strings each hold one
 * user-perceived character made of two code points, which exposes code that counts or cuts by byte
 * or code point.
 */
#include "Foundation/UnicodeText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace UnicodeTextTests {

using namespace Foundation;

namespace {
// Two code points of four bytes each: 8 bytes and 4 UTF-16 units, yet one character.
const std::string thumbsUpMedium = "\U0001F44D\U0001F3FD"; // Emoji with a skin-tone modifier.
const std::string flagFrance = "\U0001F1EB\U0001F1F7"; // Two regional indicators.
// Three bytes: the letter e, then the two bytes of the combining acute accent U+0301.
const std::string decomposedE = "e\u0301";
} // namespace

TEST(UnicodeTextEquality, ComparesByCanonicalEquivalence)
{
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        bool equal;
    };
    // The marks U+0323 and U+0301 have different combining classes, so normalization brings both
    // spellings into one order. The ligature U+FB01 has only a compatibility mapping to "fi",
    // which canonical equivalence ignores.
    const Case cases[] = {
        {"precomposed and decomposed", "caf\u00e9", "caf" + decomposedE, true},
        {"marks in other order", "a\u0323\u0301", "a\u0301\u0323", true},
        {"Kelvin sign", "\u212a", "K", true},
        {"plain ASCII", "abc", "abc", true},
        {"base letter only", "e", decomposedE, false},
        {"compatibility is not canonical", "\ufb01", "fi", false},
        {"case differs", "A", "a", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(UnicodeText::canonicallyEqual(testCase.first, testCase.second), testCase.equal);
        // Equal texts must share a hash for use as keys in a hash table. Unequal texts may
        // collide, so nothing is asked of them.
        if (testCase.equal) {
            EXPECT_EQ(UnicodeText::canonicalHash(testCase.first), UnicodeText::canonicalHash(testCase.second));
        }
    }
    EXPECT_EQ(UnicodeText::normalizedNFC(decomposedE), "\u00e9");
    // A byte that is not UTF-8 comes back unchanged, without a replacement character.
    EXPECT_EQ(UnicodeText::normalizedNFC("\xff"), "\xff");
}

TEST(UnicodeTextCharacters, CountsAndCutsWholeUserPerceivedCharacters)
{
    // Five characters in 22 bytes: 1 for the a, 8 for the thumb, 8 for the flag, 3 for the
    // accented e and 2 for the line break.
    const std::string text = "a" + thumbsUpMedium + flagFrance + decomposedE + "\r\n";
    EXPECT_EQ(UnicodeText::characterCount(text), 5u);
    // A carriage return and its line feed form one character, so this counts a, the line break and
    // b.
    EXPECT_EQ(UnicodeText::characterCount("a\r\nb"), 3u);
    EXPECT_EQ(UnicodeText::characterCount(""), 0u);

    EXPECT_EQ(UnicodeText::prefixCharacters(text, 0), "");
    EXPECT_EQ(UnicodeText::prefixCharacters(text, 2), "a" + thumbsUpMedium);
    EXPECT_EQ(UnicodeText::prefixCharacters(text, 3), "a" + thumbsUpMedium + flagFrance);
    EXPECT_EQ(UnicodeText::prefixCharacters(text, 4), "a" + thumbsUpMedium + flagFrance + decomposedE);
    // A count beyond the end gives the whole text.
    EXPECT_EQ(UnicodeText::prefixCharacters(text, 99), text);

    // ASCII cuts, where a mark or a line feed after the cut still belongs to the last character.
    EXPECT_EQ(UnicodeText::prefixCharacters("abcd", 2), "ab");
    // A cut after three bytes would leave "abe" and lose the accent.
    EXPECT_EQ(UnicodeText::prefixCharacters("ab" + decomposedE, 3), "ab" + decomposedE);
    EXPECT_EQ(UnicodeText::prefixCharacters("e\u0301x", 1), "e\u0301");
    EXPECT_EQ(UnicodeText::prefixCharacters("a\r\nb", 2), "a\r\n");
    EXPECT_EQ(UnicodeText::suffixCharacters(text, 0), "");
    EXPECT_EQ(UnicodeText::suffixCharacters(text, 1), "\r\n");
    EXPECT_EQ(UnicodeText::suffixCharacters(text, 3), flagFrance + decomposedE + "\r\n");
    EXPECT_EQ(UnicodeText::suffixCharacters(text, 5), text);
    EXPECT_EQ(UnicodeText::suffixCharacters(text, 99), text);
    EXPECT_EQ(UnicodeText::suffixCharacters("", 3), "");
    // Flags pair their regional indicators from the start of the text, whatever the cut.
    EXPECT_EQ(UnicodeText::suffixCharacters(flagFrance + flagFrance + flagFrance, 2), flagFrance + flagFrance);
    // The accent joins the e, so the second character from the end is the last of the 3000 letters
    // a.
    EXPECT_EQ(UnicodeText::suffixCharacters("x" + std::string(3000, 'a') + decomposedE, 2), "a" + decomposedE);
    EXPECT_EQ(UnicodeText::abbreviated("abc", 3), "abc");
    // The ellipsis comes on top of the limit: three characters are kept and the result has four. A
    // text of exactly three, as above, gets none.
    EXPECT_EQ(UnicodeText::abbreviated("abcd", 3), "abc\u2026");
}

TEST(UnicodeTextCharacters, FitsWholeCharactersIntoAByteBudget)
{
    // The sizes are 1 + 8 + 8 = 17 bytes. With a budget of 16 the flag no longer fits, and the
    // whole flag goes, which leaves 9 bytes.
    const std::string text = "a" + thumbsUpMedium + flagFrance;
    EXPECT_EQ(UnicodeText::prefixFittingBytes(text, text.size()), text);
    EXPECT_EQ(UnicodeText::prefixFittingBytes(text, text.size() - 1), "a" + thumbsUpMedium);
    EXPECT_EQ(UnicodeText::prefixFittingBytes(text, 1 + thumbsUpMedium.size()), "a" + thumbsUpMedium);
    // Five bytes end between the thumb and its skin tone, a valid UTF-8 boundary but still inside
    // one character, so only the a remains.
    EXPECT_EQ(UnicodeText::prefixFittingBytes(text, 5), "a");
    EXPECT_EQ(UnicodeText::prefixFittingBytes(text, 0), "");
    // The plain e would fit into one byte, but it may not be parted from its accent.
    EXPECT_EQ(UnicodeText::prefixFittingBytes(decomposedE, 1), "");
}

TEST(UnicodeTextCase, LowercasesByTheUnicodeDefaultRules)
{
    struct Case {
        const char* text;
        const char* lowered;
    };
    // Lowercasing can lengthen a text: U+0130 takes two bytes, its result i and U+0307 three. The
    // capital sharp s U+1E9E becomes the small one, not "ss".
    const Case cases[] = {
        {"\u00df", "\u00df"},
        {"\u1e9e", "\u00df"},
        {"\u0130", "i\u0307"},
        {"I", "i"},
        {"\u00c0B\u00c9", "\u00e0b\u00e9"},
        {"Stra\u00dfe", "stra\u00dfe"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(UnicodeText::lowercased(testCase.text), testCase.lowered);
    }
}

TEST(UnicodeTextUpperCasing, MapsByDefaultRules)
{
    // The sharp s has no single capital under the default rules and becomes two letters, so six
    // characters turn into seven.
    EXPECT_EQ(UnicodeText::uppercased("stra\u00dfe"), "STRASSE");
    EXPECT_EQ(UnicodeText::uppercased("\u00e9t\u00e9"), "\u00c9T\u00c9");
}

TEST(UnicodeTextCaseFolding, FoldsByDefaultRules)
{
    struct Case {
        const char* text;
        const char* folded;
    };
    // Folding goes further than lowercasing: both sharp s forms become "ss", and the final sigma
    // U+03C2 becomes the ordinary U+03C3, so that spellings differing only in case meet.
    const Case cases[] = {
        {"README.md", "readme.md"},
        {"Stra\u00dfe", "strasse"},
        {"\u1e9e", "ss"},
        {"\u03a3\u03c2", "\u03c3\u03c3"},
        {"\u0130", "i\u0307"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(UnicodeText::caseFolded(testCase.text), testCase.folded);
    }
}

TEST(UnicodeTextUTF16, CountsCodeUnits)
{
    EXPECT_EQ(UnicodeText::utf16Count(""), 0u);
    EXPECT_EQ(UnicodeText::utf16Count("abc"), 3u);
    // Both lie below U+10000 and take one unit each, though they have two and three bytes in
    // UTF-8.
    EXPECT_EQ(UnicodeText::utf16Count("\u00e9\u20ac"), 2u);
    // Code points above U+FFFF need a surrogate pair.
    EXPECT_EQ(UnicodeText::utf16Count("\U0001F600"), 2u);
    EXPECT_EQ(UnicodeText::utf16Count(thumbsUpMedium), 4u);
    // The text is counted as spelled; composing it first would give 1.
    EXPECT_EQ(UnicodeText::utf16Count(decomposedE), 2u);
}

TEST(UnicodeTextUTF8, AcceptsOnlyWellFormedBytes)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The bytes C0 AF would decode to a slash, which must be written as the single byte 2F. F4 8F
    // BF BF is U+10FFFF, and F4 90 80 80 would be the next number after it. In the boundary row
    // the euro sign fills bytes 7 to 9, across the end of the first eight.
    const Case cases[] = {
        {"ASCII", "plain", true},
        {"two to four bytes", "\u00e9\u20ac\U0001F600", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"truncated", "\xe2\x82", false},
        {"lone continuation", "\x80", false},
        {"invalid lead", "\xff", false},
        {"invalid byte after a long ASCII run", "0123456789abcdef\xff", false},
        {"character across an eight-byte boundary", "0123456\u20ac89abcdef", true},
        {"truncated after a long ASCII run", "0123456789abcdef\xe2\x82", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(UnicodeText::isValidUTF8(testCase.bytes), testCase.valid);
    }
}

TEST(UnicodeTextTrim, TrimsOnlyTheChosenSpacesAtTheEnds)
{
    struct Case {
        const char* name;
        std::string text;
        UnicodeText::Spaces spaces;
        std::string expected;
    };
    // With Horizontal, a line break at an end also stops the trimming. The em space U+2003 counts
    // in both sets, and White takes the no-break space U+00A0 too.
    const Case cases[] = {
        {"tabs and em space", "\t\u2003 value \t", UnicodeText::Spaces::Horizontal, "value"},
        {"line breaks stay", "\nvalue\r\n", UnicodeText::Spaces::Horizontal, "\nvalue\r\n"},
        {"inner spaces stay", " a  b ", UnicodeText::Spaces::Horizontal, "a  b"},
        {"white includes line breaks", " \r\n a b \u2003", UnicodeText::Spaces::White, "a b"},
        {"only spaces", "\u00a0 \n", UnicodeText::Spaces::White, ""},
        {"ill-formed bytes kept", "\xff ", UnicodeText::Spaces::White, "\xff"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(UnicodeText::trimmed(testCase.text, testCase.spaces), testCase.expected);
    }
}

TEST(UnicodeTextJoin, PutsTheSeparatorBetweenEachTwoParts)
{
    EXPECT_EQ(UnicodeText::joined({}, ":"), "");
    EXPECT_EQ(UnicodeText::joined({"a"}, ":"), "a");
    // An empty part still gets its separators.
    EXPECT_EQ(UnicodeText::joined({"a", "", "c"}, ", "), "a, , c");
}

TEST(UnicodeTextSplit, KeepsOrDropsEmptyPieces)
{
    using Pieces = std::vector<std::string_view>;
    const auto keep = UnicodeText::EmptyPieces::Keep;
    const auto drop = UnicodeText::EmptyPieces::Drop;
    // Keep gives one piece more than there are separators, so an empty text yields one empty piece
    // and the four slashes of "/a//b/" yield five pieces.
    EXPECT_EQ(UnicodeText::split("", '/', keep), Pieces{""});
    EXPECT_EQ(UnicodeText::split("", '/', drop), Pieces{});
    EXPECT_EQ(UnicodeText::split("a\n", '\n', keep), (Pieces{"a", ""}));
    EXPECT_EQ(UnicodeText::split("/a//b/", '/', keep), (Pieces{"", "a", "", "b", ""}));
    EXPECT_EQ(UnicodeText::split("/a//b/", '/', drop), (Pieces{"a", "b"}));
    EXPECT_EQ(UnicodeText::split("abc", '/', drop), Pieces{"abc"});
}

TEST(UnicodeTextOrder, SortsByComposedScalarsThenRawBytes)
{
    // U+00E9 sorts after every ASCII letter and before U+1F44D; its decomposed spelling sorts
    // with it, before it by its own bytes.
    std::vector<std::string> texts{thumbsUpMedium, "\u00E9", "Z", decomposedE, "a", "e"};
    UnicodeText::sortInStandardOrder(texts);
    // Both spellings of the accented e compare as U+00E9. The tie goes to the raw bytes, where the
    // decomposed one starts with 65 and the composed one with C3.
    EXPECT_EQ(texts, (std::vector<std::string>{"Z", "a", "e", decomposedE, "\u00E9", thumbsUpMedium}));
}

TEST(UnicodeTextUTF16, ConvertsBothWaysAndRepairsBrokenInput)
{
    // U+1F44D less 0x10000 is 0xF44D; its upper bits 0x3D give D83D and its lower ten bits 0x4D
    // give DC4D.
    EXPECT_EQ(UnicodeText::toUTF16("a\u00E9\U0001F44D"), (std::u16string{u'a', 0x00E9, 0xD83D, 0xDC4D}));
    EXPECT_EQ(UnicodeText::fromUTF16(u"a\u00E9\U0001F44D"), "a\u00E9\U0001F44D");
    // Here an invalid byte becomes U+FFFD, whereas normalizedNFC keeps it.
    EXPECT_EQ(UnicodeText::toUTF16("a\xFF"), u"a\uFFFD");
    EXPECT_EQ(UnicodeText::fromUTF16(std::u16string{u'a', 0xD83D}), "a\uFFFD") << "a lone surrogate";
    EXPECT_TRUE(UnicodeText::isWhiteSpace(U'\n'));
    EXPECT_TRUE(UnicodeText::isWhiteSpace(U'\u00A0'));
    EXPECT_FALSE(UnicodeText::isWhiteSpace(U'@'));
}

} // namespace UnicodeTextTests
