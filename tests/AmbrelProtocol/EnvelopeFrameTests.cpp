/*
 * Pins the binary envelope frame: a two-byte big-endian header length, the header as JSON, then
 * the raw body up to the end. Encoding is compared byte for byte, so key order and omitted fields
 * are part of what is fixed here. Decoding is checked for its error kinds, the header size limit
 * and its tolerance of unknown keys. The last test covers the JSON keys of the push hint on its
 * own.
 */
#include "AmbrelProtocol/EnvelopeFrame.hpp"

#include "Foundation/JSONCoding.hpp"
#include "HexBytes.hpp"

#include <gtest/gtest.h>

namespace EnvelopeFrameTests {

using namespace AmbrelProtocol;
using namespace Foundation;
using FrameError = EnvelopeFrame::FrameError;

namespace {
// With a one-letter recipient and the rpc kind, the JSON around the id takes 31 bytes. The size
// limit test depends on this, so changing a field here shifts its numbers.
EnvelopeHeader minimalHeader(std::string id)
{
    EnvelopeHeader header;
    header.id = std::move(id);
    header.to = "d";
    header.kind = EnvelopeKind::RPC;
    return header;
}

// Returns the kind of the FrameError that decoding throws. If decoding succeeds, the failure is
// already recorded, and the returned BadHeader merely satisfies the return type, even where it
// equals the expected kind. Exceptions of other types pass through and fail the test.
FrameError::Kind decodeFailure(const Bytes& bytes)
{
    try {
        EnvelopeFrame::decode(bytes);
    } catch (const FrameError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "decoded without error";
    return FrameError::Kind::BadHeader;
}
} // namespace

TEST(EnvelopeFrame, EncodesTheBinaryLayout)
{
    EnvelopeHeader header;
    header.id = "e1";
    header.to = "d2";
    header.kind = EnvelopeKind::Event;
    const EnvelopeFrame frame{header, hexBytes("abcd")};
    // The length 0x0024 is 36, the size of {"id":"e1","kind":"event","to":"d2"}. The keys are in
    // alphabetical order and unset fields are absent.
    const Bytes expected = hexBytes("0024 7b226964223a226531222c226b696e64223a226576656e74222c22746f223a226432227d abcd");
    EXPECT_EQ(TestSupport::toHex(frame.encoded()), TestSupport::toHex(expected));
    EXPECT_EQ(EnvelopeFrame::decode(expected), frame);
}

TEST(EnvelopeFrame, WritesPushHintAndSlashesPlainly)
{
    EnvelopeHeader header = minimalHeader("x");
    header.kind = EnvelopeKind::Alert;
    header.ttl = 86400;
    header.store = true;
    // The collapse id is left empty to show that it is omitted inside the nested object too, and
    // the thread id holds a slash because some JSON writers would escape it.
    header.push = PushHint{PushHint::Category::Approval, std::nullopt, "a/b", "s"};
    const EnvelopeFrame frame{header, {}};
    const Bytes expected = hexBytes(
        "0078 7b226964223a2278222c226b696e64223a22616c657274222c2270757368223a7b2263617465676f7279223a22415050"
        "524f56414c222c227365616c6564223a2273222c227468726561644964223a22612f62227d2c2273746f7265223a74727565"
        "2c22746f223a2264222c2274746c223a38363430307d");
    EXPECT_EQ(TestSupport::toHex(frame.encoded()), TestSupport::toHex(expected));
    const EnvelopeFrame decoded = EnvelopeFrame::decode(expected);
    EXPECT_EQ(decoded, frame);
    EXPECT_TRUE(decoded.body.empty());
}

TEST(EnvelopeFrame, HeaderOf4096BytesPassesAnd4097IsRefused)
{
    // An id of 4065 bytes plus the 31 bytes around it makes exactly 4096, or 0x1000, hence the
    // length bytes 0x10 and 0x00 below.
    const EnvelopeFrame largest{minimalHeader(std::string(4065, 'a')), hexBytes("01")};
    const Bytes encoded = largest.encoded();
    // Two length bytes, the header and one body byte. It is an ASSERT because the next lines index
    // into the buffer.
    ASSERT_EQ(encoded.size(), 2u + 4096u + 1u);
    EXPECT_EQ(encoded[0], 0x10);
    EXPECT_EQ(encoded[1], 0x00);
    EXPECT_EQ(EnvelopeFrame::decode(encoded), largest);

    // One more id byte gives 4097, which the encoder itself must refuse rather than leave to the
    // receiver.
    const EnvelopeFrame tooLarge{minimalHeader(std::string(4066, 'a')), {}};
    try {
        tooLarge.encoded();
        ADD_FAILURE() << "encoded a 4097-byte header";
    } catch (const FrameError& error) {
        EXPECT_EQ(error.kind(), FrameError::Kind::HeaderTooLarge);
    }
}

TEST(EnvelopeFrame, RefusesBrokenFrames)
{
    struct Case {
        const char* name;
        Bytes bytes;
        FrameError::Kind expected;
    };
    const Bytes validHeader = hexBytes("0024 7b226964223a226531222c226b696e64223a226576656e74222c22746f223a226432227d");
    // The limit is checked before the remaining bytes: length 4097 with nothing after it is
    // HeaderTooLarge, not Truncated. A length within the limit but beyond the data is Truncated,
    // as with 5 against four bytes. Length 0 passes both checks and then fails as BadHeader, since
    // empty text is not JSON.
    const Case cases[] = {
        {"empty", {}, FrameError::Kind::Truncated},
        {"one byte", hexBytes("00"), FrameError::Kind::Truncated},
        {"length 5 with four bytes", hexBytes("0005 7b7d7b7d"), FrameError::Kind::Truncated},
        {"header cut short", Bytes(validHeader.begin(), validHeader.end() - 1), FrameError::Kind::Truncated},
        {"length 4097, nothing after", hexBytes("1001"), FrameError::Kind::HeaderTooLarge},
        {"length 65535", hexBytes("ffff 00"), FrameError::Kind::HeaderTooLarge},
        {"length 0", hexBytes("0000 abcd"), FrameError::Kind::BadHeader},
        {"not JSON", hexBytes("0002 7b7b"), FrameError::Kind::BadHeader},
        {"invalid UTF-8", hexBytes("0003 22ff22"), FrameError::Kind::BadHeader},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(decodeFailure(testCase.bytes), testCase.expected);
    }
}

TEST(EnvelopeFrame, RefusesHeadersThatDoNotRead)
{
    // Each text is valid JSON, so the refusal comes from reading the fields: the wrong letter
    // case, a missing or null required key, a fractional ttl, a number where a boolean belongs, or
    // an array instead of an object.
    const char* headers[] = {
        R"({"id":"a","to":"b","kind":"RPC"})",
        R"({"id":"a","to":"b"})",
        R"({"to":"b","kind":"rpc"})",
        R"({"id":"a","to":null,"kind":"rpc"})",
        R"({"id":"a","to":"b","kind":"rpc","ttl":1.5})",
        R"({"id":"a","to":"b","kind":"rpc","store":1})",
        R"({"id":"a","to":"b","kind":"rpc","push":{"category":"approval","sealed":"s"}})",
        R"({"id":"a","to":"b","kind":"rpc","push":{"category":"INFO"}})",
        R"(["a"])",
    };
    for (const char* text : headers) {
        SCOPED_TRACE(text);
        const std::string header(text);
        // Writes the length high byte first, as the frame needs; a 40-byte header gives 0x00 0x28.
        // A wrong prefix could also end in BadHeader and hide what the row is meant to test.
        Bytes frame{static_cast<std::uint8_t>(header.size() >> 8), static_cast<std::uint8_t>(header.size())};
        frame.insert(frame.end(), header.begin(), header.end());
        EXPECT_EQ(decodeFailure(frame), FrameError::Kind::BadHeader);
    }
}

TEST(EnvelopeFrame, DecodesFromASliceAndIgnoresUnknownKeys)
{
    const std::string header = R"({"extra":[1],"kind":"stream","to":"b","id":"a","from":"c","store":false})";
    // The leading 0xEE lies outside the slice passed to decode. Reading from the start of the
    // buffer instead would give a length of at least 0xEE00 and fail as too large.
    Bytes buffer{0xEE, static_cast<std::uint8_t>(header.size() >> 8), static_cast<std::uint8_t>(header.size())};
    buffer.insert(buffer.end(), header.begin(), header.end());
    buffer.push_back(0x42);
    const EnvelopeFrame frame = EnvelopeFrame::decode(std::span(buffer).subspan(1));
    EXPECT_EQ(frame.header.from, "c");
    EXPECT_EQ(frame.header.kind, EnvelopeKind::Stream);
    EXPECT_EQ(frame.header.store, false);
    EXPECT_NE(frame.header, EnvelopeHeader{minimalHeader("a")});
    EXPECT_EQ(frame.body, hexBytes("42"));
}

TEST(PushHintCoding, KeysEndInLowerCaseD)
{
    const PushHint hint{PushHint::Category::Done, "c", "t", "s"};
    EXPECT_EQ(encodeDocument(hint, DateForm::MillisecondsSince1970),
        (nlohmann::json{{"category", "DONE"}, {"collapseId", "c"}, {"threadId", "t"}, {"sealed", "s"}}));
    // Keys spelled with a capital D are treated as unknown, so both ids read as absent while the
    // hint itself is still accepted.
    const auto upper = decodeJSON<PushHint>(R"({"category":"QUESTION","collapseID":"c","threadID":"t","sealed":"s"})");
    EXPECT_FALSE(upper.collapseId);
    EXPECT_FALSE(upper.threadId);
}

} // namespace EnvelopeFrameTests
