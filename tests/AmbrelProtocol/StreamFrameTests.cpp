/*
 * Pins the binary layout of stream frames by comparing encoded and decoded frames with
 * hand-written hex. In these samples a frame opens with a type byte and a four-byte field, most
 * significant byte first, and the rest depends on the type. The first tables go through exact
 * layouts, tolerated oddities and refusals; later tests cover length limits and decoding from part
 * of a larger buffer. A refused decode throws, while a refused encode yields no bytes, so the two
 * are checked differently.
 */
#include "AmbrelProtocol/StreamFrame.hpp"

#include "HexBytes.hpp"

#include <gtest/gtest.h>

namespace StreamFrameTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using FrameError = StreamFrame::DecodeError;

namespace {
// Turns the thrown error into a value, so that a table can compare its kind and type byte. No
// value means the bytes decoded; an exception of another type passes through and fails the test.
std::optional<FrameError> decodeFailure(const Bytes& bytes)
{
    try {
        StreamFrame::decode(bytes);
    } catch (const FrameError& error) {
        return error;
    }
    return std::nullopt;
}

// The left operand is taken by value and extended, so neither operand of the caller changes.
Bytes operator+(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
} // namespace

TEST(StreamFrame, EveryTypeHasItsPinnedLayout)
{
    struct Case {
        const char* name;
        StreamFrame frame;
        const char* hex;
    };
    // Worked example, the video format: type 01, number 1, then 0x0780 = 1920 and 0x0438 = 1080,
    // then each parameter set behind its two-byte length, 0002 before 6742 and 0003 before 68ce38.
    // Data at the end of a frame, such as aabb in the video frame, carries no length and runs to
    // the last byte.
    const Case cases[] = {
        {"video format", {StreamFrame::VideoFormat{1, 1920, 1080, {hexBytes("6742"), hexBytes("68ce38")}}},
         "01 00000001 0780 0438 0002 6742 0003 68ce38"},
        {"video frame", {StreamFrame::VideoFrame{0x01020304, true, 1, hexBytes("aabb")}},
         "02 01020304 01 0000000000000001 aabb"},
        {"delta frame", {StreamFrame::VideoFrame{2, false, 0x0102030405060708, {}}}, "02 00000002 00 0102030405060708"},
        {"keyframe request", {StreamFrame::KeyframeRequest{9}}, "03 00000009"},
        {"tunnel data", {StreamFrame::TunnelData{0xFFFFFFFF, hexBytes("00ff")}}, "10 ffffffff 00ff"},
        {"tunnel end", {StreamFrame::TunnelEnd{7}}, "11 00000007"},
        {"proxy", {StreamFrame::Proxy{"o/1", hexBytes("1100000007")}}, "20 00000000 0003 6f2f31 1100000007"},
        {"proxy, empty origin", {StreamFrame::Proxy{"", hexBytes("ab")}}, "20 00000000 0000 ab"},
        {"sync data", {StreamFrame::SyncData{0x0A0B0C0D, 0x0000000100000002, hexBytes("c0ffee")}},
         "30 0a0b0c0d 0000000100000002 c0ffee"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Both sides are compared as hex text, so a mismatch prints as readable bytes.
        EXPECT_EQ(TestSupport::toHex(testCase.frame.encoded()), TestSupport::toHex(hexBytes(testCase.hex)));
        EXPECT_EQ(StreamFrame::decode(hexBytes(testCase.hex)), testCase.frame);
        EXPECT_EQ(testCase.frame.encodedSize(), hexBytes(testCase.hex).size());
        // The buffer starts with a byte of its own, so the check fails if encodeInto overwrites or
        // clears what is already there.
        Bytes appended{0xee};
        testCase.frame.encodeInto(appended);
        EXPECT_EQ(TestSupport::toHex(appended), "ee" + TestSupport::toHex(hexBytes(testCase.hex)));
    }
}

TEST(StreamFrame, ReadsLenientlyWhereTheLayoutAllows)
{
    struct Case {
        const char* name;
        const char* hex;
        StreamFrame expected;
    };
    // Spare bytes after a fixed-size frame are ignored, and so is a single byte after the last
    // parameter set, too short for a two-byte length. The keyframe byte counts by its lowest bit:
    // 0x03 reads as true and 0x02 as false. The shortest video frame has 1 + 4 + 1 + 8 = 14 bytes.
    const Case cases[] = {
        {"tunnel end with trailing byte", "11 00000007 ff", {StreamFrame::TunnelEnd{7}}},
        {"keyframe request with trailing bytes", "03 00000001 0102", {StreamFrame::KeyframeRequest{1}}},
        {"tunnel data, empty", "10 00000001", {StreamFrame::TunnelData{1, {}}}},
        {"video frame of exactly 14 bytes", "02 00000001 00 0000000000000000", {StreamFrame::VideoFrame{1, false, 0, {}}}},
        {"keyframe byte 0x03 is true", "02 00000001 03 0000000000000000", {StreamFrame::VideoFrame{1, true, 0, {}}}},
        {"keyframe byte 0x02 is false", "02 00000001 02 0000000000000000", {StreamFrame::VideoFrame{1, false, 0, {}}}},
        {"video format, lone last byte ignored", "01 00000001 0780 0438 0002 6742 0003 68ce38 00",
         {StreamFrame::VideoFormat{1, 1920, 1080, {hexBytes("6742"), hexBytes("68ce38")}}}},
        {"video format, empty parameter set", "01 00000001 0001 0001 0000", {StreamFrame::VideoFormat{1, 1, 1, {Bytes{}}}}},
        {"proxy, identifier bytes unchecked", "20 01020304 0001 61", {StreamFrame::Proxy{"a", {}}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(StreamFrame::decode(hexBytes(testCase.hex)), testCase.expected);
    }
}

TEST(StreamFrame, RefusesTruncatedAndUnknownFrames)
{
    // One byte above the limit of 128. All 129 announced bytes are present, so the length itself
    // must cause the refusal and not missing data.
    const Bytes origin129 = Bytes(129, 'a');
    struct Case {
        const char* name;
        Bytes bytes;
        FrameError::Kind expected;
        std::uint8_t typeByte;
    };
    // The length is judged before the type: ff000000 has four bytes and is Truncated, although ff
    // is no known type. The type byte is reported for UnknownType and is 0 for Truncated, which
    // also covers an overlong origin and one that is not UTF-8. In c328 the byte c3 opens a
    // two-byte character that 28 cannot continue.
    const Case cases[] = {
        {"empty", {}, FrameError::Kind::Truncated, 0},
        {"four bytes", hexBytes("11000000"), FrameError::Kind::Truncated, 0},
        {"four bytes of an unknown type", hexBytes("ff000000"), FrameError::Kind::Truncated, 0},
        {"unknown type 0x04", hexBytes("04 00000000"), FrameError::Kind::UnknownType, 0x04},
        {"unknown type 0x00", hexBytes("00 00000000 00"), FrameError::Kind::UnknownType, 0x00},
        {"video format of 8 bytes", hexBytes("01 00000001 0780 04"), FrameError::Kind::Truncated, 0},
        {"video format, last set cut", hexBytes("01 00000001 0780 0438 0002 6742 0003 68ce"), FrameError::Kind::Truncated, 0},
        {"video frame of 13 bytes", hexBytes("02 00000001 00 00000000000000"), FrameError::Kind::Truncated, 0},
        {"sync data without a whole offset", hexBytes("30 00000001 00000000000000"), FrameError::Kind::Truncated, 0},
        {"proxy of 6 bytes", hexBytes("20 00000000 00"), FrameError::Kind::Truncated, 0},
        {"proxy origin cut", hexBytes("20 00000000 0003 6161"), FrameError::Kind::Truncated, 0},
        {"proxy length 129 with 129 bytes", hexBytes("20 00000000 0081") + origin129, FrameError::Kind::Truncated, 0},
        {"proxy origin not UTF-8", hexBytes("20 00000000 0002 c328"), FrameError::Kind::Truncated, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto error = decodeFailure(testCase.bytes);
        // Must stop the test here, since the next lines dereference the error.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), testCase.expected);
        EXPECT_EQ(error->typeByte(), testCase.typeByte);
    }
}

TEST(StreamFrame, ProxyOriginLimitIs128Bytes)
{
    const StreamFrame longest{StreamFrame::Proxy{std::string(128, 'a'), hexBytes("01")}};
    const Bytes encoded = longest.encoded();
    // The 7 is one type byte, four bytes of number and two of origin length; the last 1 is the
    // payload.
    ASSERT_EQ(encoded.size(), 7u + 128u + 1u);
    EXPECT_EQ(StreamFrame::decode(encoded), longest);

    // An origin that is too long makes the encoder return no bytes instead of throwing, so callers
    // have to check for an empty result.
    EXPECT_TRUE((StreamFrame{StreamFrame::Proxy{std::string(129, 'a'), {}}}.encoded().empty()));
    // 43 three-byte characters are 129 bytes though only 43 characters.
    std::string wide;
    for (int index = 0; index < 43; ++index)
        wide += "\xe2\x82\xac";
    EXPECT_TRUE((StreamFrame{StreamFrame::Proxy{wide, {}}}.encoded().empty()));
}

TEST(StreamFrame, DroppingTheLastByteOfAVideoFormatTruncatesIt)
{
    const StreamFrame frame{StreamFrame::VideoFormat{1, 1920, 1080, {hexBytes("0102"), hexBytes("030405")}}};
    Bytes encoded = frame.encoded();
    // 1 + 4 + 2 + 2 = 9 bytes of header, then 2 + 2 and 2 + 3 for the two parameter sets, makes
    // 18.
    ASSERT_EQ(encoded.size(), 18u);
    // The last set still announces three bytes but two remain. That is refused, unlike a stray
    // byte after complete sets.
    encoded.pop_back();
    const auto error = decodeFailure(encoded);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), FrameError::Kind::Truncated);
}

TEST(StreamFrame, OverlongParameterSetEncodesToNothing)
{
    // The length field has two bytes, so 65535 is the largest set that fits and 65536 is one too
    // many.
    const StreamFrame frame{StreamFrame::VideoFormat{1, 2, 2, {Bytes(65536, 0)}}};
    EXPECT_TRUE(frame.encoded().empty());
    Bytes appended{0xee};
    frame.encodeInto(appended);
    // A frame that cannot be encoded must leave the buffer untouched, with no partial header
    // behind.
    EXPECT_EQ(appended, Bytes{0xee});
    const StreamFrame largest{StreamFrame::VideoFormat{1, 2, 2, {Bytes(65535, 7)}}};
    EXPECT_EQ(StreamFrame::decode(largest.encoded()), largest);
}

TEST(StreamFrame, DecodesFromASlice)
{
    // The leading ff lies outside the slice; if it were read as the type, the decode would fail.
    const Bytes buffer = hexBytes("ff 10 00000005 0102");
    EXPECT_EQ(StreamFrame::decode(std::span(buffer).subspan(1)),
        (StreamFrame{StreamFrame::TunnelData{5, hexBytes("0102")}}));
}

TEST(StreamFrame, DecodesFromASliceTakingTheBufferForDataFrames)
{
    struct Case {
        const char* name;
        const char* hex;
        bool takesBuffer;
    };
    // Video frames, tunnel data and sync data take the buffer over, even when they carry no data.
    // The other types leave it as it was, and that includes the proxy frame despite its payload.
    const Case cases[] = {
        {"video frame", "02 01020304 01 0000000000000001 aabb", true},
        {"delta frame without data", "02 00000002 00 0102030405060708", true},
        {"tunnel data", "10 ffffffff 00ff", true},
        {"tunnel data without data", "10 00000001", true},
        {"sync data", "30 00000003 0000000000030000 0102", true},
        {"video format", "01 00000001 0780 0438 0002 6742 0003 68ce38", false},
        {"keyframe request", "03 00000009", false},
        {"tunnel end", "11 00000007", false},
        {"proxy", "20 00000000 0003 6f2f31 1100000007", false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Bytes frame = hexBytes(testCase.hex);
        // Framed by bytes before and after, as a body opened in place lies in its envelope.
        Bytes buffer = hexBytes("aa bb cc") + frame + hexBytes("dd ee");
        // Copied first, because decodeTaking may empty the buffer.
        const Bytes before = buffer;
        // Offset 3 skips aa bb cc, and the frame's size keeps dd ee out of the data.
        EXPECT_EQ(StreamFrame::decodeTaking(buffer, 3, frame.size()), StreamFrame::decode(frame));
        EXPECT_EQ(buffer.empty(), testCase.takesBuffer);
        if (!testCase.takesBuffer) {
            EXPECT_EQ(buffer, before);
        }
    }
    // Three frames that end too early and one of an unknown type: the taking variant has to refuse
    // them as decode does.
    for (const char* truncated : {"10 000000", "02 00000001 01 00000000000000", "30 00000001 00", "ee 00000001"}) {
        SCOPED_TRACE(truncated);
        Bytes buffer = hexBytes(truncated);
        EXPECT_THROW(StreamFrame::decodeTaking(buffer, 0, buffer.size()), StreamFrame::DecodeError);
    }
}

} // namespace StreamFrameTests
