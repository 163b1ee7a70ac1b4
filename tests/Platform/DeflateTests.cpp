/*
 * Compresses byte vectors to raw deflate streams and inflates them again under an output limit.
 * Failures of inflateRaw are told apart by the kind in InflateError: TooLarge when the limit is
 * exceeded, Corrupt when the stream is broken or incomplete. Fixed byte sequences pin the raw
 * format, and repeated use after failures shows that no state leaks between calls.
 */
#include "Platform/Deflate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace DeflateTests {

namespace {
std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Returns the kind of the expected error. If inflating succeeds, the test is marked as failed and
// the returned kind only satisfies the signature.
Platform::InflateError::Kind inflateFailure(const std::vector<std::uint8_t>& stream, std::size_t limit)
{
    try {
        Platform::inflateRaw(stream, limit);
    } catch (const Platform::InflateError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "inflated without error";
    return Platform::InflateError::Kind::Corrupt;
}
} // namespace

TEST(Deflate, RoundTripsRawStreams)
{
    for (const std::string& text : {std::string(), std::string("a"), std::string(300000, 'x').append("end")}) {
        const auto compressed = Platform::deflateRaw(bytesOf(text));
        ASSERT_TRUE(compressed);
        // The limit is exactly the text's size, so the empty text is inflated with a limit of 0.
        EXPECT_EQ(Platform::inflateRaw(*compressed, text.size()), bytesOf(text));
    }
}

TEST(Deflate, WritesNoZlibHeader)
{
    // A zlib stream would start with 0x78; a raw fixed-Huffman block of "a" starts with 0x4b.
    const auto compressed = Platform::deflateRaw(bytesOf("a"));
    ASSERT_TRUE(compressed);
    // The low three bits of 0x4b are 011: the last-block flag is set, and the block type is 1, the
    // fixed Huffman codes.
    EXPECT_EQ(*compressed, (std::vector<std::uint8_t>{0x4b, 0x04, 0x00}));
}

TEST(Deflate, OutputLimitIsInclusive)
{
    const auto compressed = Platform::deflateRaw(std::vector<std::uint8_t>(1000000, 7));
    ASSERT_TRUE(compressed);
    EXPECT_EQ(Platform::inflateRaw(*compressed, 1000000).size(), 1000000u);
    EXPECT_EQ(inflateFailure(*compressed, 999999), Platform::InflateError::Kind::TooLarge);
    EXPECT_EQ(inflateFailure(*compressed, 0), Platform::InflateError::Kind::TooLarge);
}

TEST(Deflate, RefusesBrokenStreams)
{
    const auto compressed = Platform::deflateRaw(bytesOf(std::string(5000, 'q').append("tail")));
    ASSERT_TRUE(compressed);
    // Without its last byte the stream never reaches its end marker.
    const std::vector<std::uint8_t> cut(compressed->begin(), compressed->end() - 1);
    EXPECT_EQ(inflateFailure(cut, 1 << 20), Platform::InflateError::Kind::Corrupt);
    EXPECT_EQ(inflateFailure({}, 1 << 20), Platform::InflateError::Kind::Corrupt);
    // Block type 3 is reserved.
    EXPECT_EQ(inflateFailure({0x07, 0x00}, 1 << 20), Platform::InflateError::Kind::Corrupt);
    // A zlib-wrapped stream is not a raw one.
    EXPECT_EQ(inflateFailure({0x78, 0x9c, 0x4b, 0x04, 0x00, 0x00, 0x62, 0x00, 0x62}, 1 << 20),
        Platform::InflateError::Kind::Corrupt);
}

TEST(Deflate, AStreamLeftUnfinishedDoesNotSpoilTheNext)
{
    // The compression state is kept between streams; each stream must start afresh.
    const auto text = bytesOf(std::string(70000, 'r').append("end"));
    const auto compressed = Platform::deflateRaw(text);
    ASSERT_TRUE(compressed);
    EXPECT_EQ(inflateFailure(*compressed, 100), Platform::InflateError::Kind::TooLarge);
    const std::vector<std::uint8_t> cut(compressed->begin(), compressed->begin() + 5);
    // The limit is far above the text's size, so only the missing rest can be the cause.
    EXPECT_EQ(inflateFailure(cut, 1 << 20), Platform::InflateError::Kind::Corrupt);
    EXPECT_EQ(Platform::inflateRaw(*compressed, text.size()), text);
    EXPECT_EQ(Platform::deflateRaw(text), compressed);

    std::vector<std::uint8_t> appended{1, 2};
    ASSERT_TRUE(Platform::deflateRawAppend(text, appended));
    // Appending must keep the two bytes already there, so the stream starts at offset 2.
    EXPECT_EQ(std::vector<std::uint8_t>(appended.begin() + 2, appended.end()), *compressed);
    EXPECT_EQ(appended[0], 1);
}

} // namespace DeflateTests
