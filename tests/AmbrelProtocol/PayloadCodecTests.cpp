#include "AmbrelProtocol/PayloadCodec.hpp"

#include "AmbrelProtocol/CryptoError.hpp"
#include "Foundation/JSONCoding.hpp"
#include "HexBytes.hpp"
#include "Platform/Deflate.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace PayloadCodecTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {
// Together these are the 48 and 13 bytes that surround the text of requestWithText. Tests subtract
// the 61 to reach an exact JSON length, which works only for text that needs no escaping, and they
// must change along with the request below.
const std::string requestPrefix = R"({"req":{"id":"r","method":"host.info","params":")";
const std::string requestSuffix = R"("},"t":"req"})";

AppMessage requestWithText(std::string text)
{
    return AppMessage{RPCRequest{"r", RPCMethod::HostInfo, JSONValue(std::move(text))}};
}

Bytes operator+(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes withTag(std::uint8_t tag, std::span<const std::uint8_t> payload)
{
    Bytes body;
    body.reserve(payload.size() + 1);
    body.push_back(tag);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

// Lets JSON text and fixture files, both read as strings, be used as payload without a copy to
// bytes first.
Bytes withTag(std::uint8_t tag, const std::string& payload)
{
    return withTag(tag, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// Must use the same date form and compact layout as encodeMessage, because tests compare its body
// with this text byte for byte.
std::string messageJSON(const AppMessage& message)
{
    return compactJSONText(encodeDocument(message, DateForm::MillisecondsSince1970));
}

// Decoding yields either a message or a stream frame. The wrong one throws here, so the test fails
// instead of reading through a null pointer.
std::string decodedJSON(const Bytes& body)
{
    const auto decoded = PayloadCodec::decode(body);
    const auto* message = std::get_if<AppMessage>(&decoded);
    if (!message)
        throw std::runtime_error("decoded a stream frame");
    return messageJSON(*message);
}

// Hands the error back so that a test can look at its kind, encoding and text. Exceptions of
// another type pass through, and a body that decodes is itself a failure.
CryptoError cryptoFailure(const Bytes& body)
{
    try {
        PayloadCodec::decode(body);
    } catch (const CryptoError& error) {
        return error;
    }
    throw std::runtime_error("decoded without a CryptoError");
}

// Raw DEFLATE undone by zlib itself with a stream of its own, as a peer would, apart from our
// wrapper and its reused state.
std::string independentlyInflated(std::span<const std::uint8_t> deflated)
{
    z_stream stream{};
    // Negative window bits tell zlib to expect raw DEFLATE with no header or checksum; 15 allows
    // the full 32 KB window.
    if (inflateInit2(&stream, -15) != Z_OK)
        throw std::runtime_error("inflateInit2 failed");
    std::string out;
    char chunk[16384];
    // zlib declares its input pointer without const by default, though inflate only reads from it.
    stream.next_in = const_cast<Bytef*>(deflated.data());
    stream.avail_in = static_cast<uInt>(deflated.size());
    int status = Z_OK;
    // Each pass adds what inflate wrote into the chunk. The loop ends at the end of the stream or
    // on an error; cut-off input ends it too, because a call that can make no progress does not
    // return Z_OK.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    // Input left over means that bytes follow the end of the stream, which is refused as well.
    if (status != Z_STREAM_END || stream.avail_in != 0)
        throw std::runtime_error("not one whole raw DEFLATE stream");
    return out;
}

// Returns an equal value on every call, so a test can encode one and compare the result with
// another. The session-event fixtures hold this same session, so a change here needs new fixtures.
SessionSummary largeSession()
{
    SessionSummary summary;
    summary.id = "session-1";
    summary.projectId = "project-1";
    summary.projectName = "Ambrel";
    summary.agentId = "agent-1";
    summary.agentName = "Agent";
    summary.title = "Refactor the relay";
    summary.status = SessionStatus::Running;
    summary.lastMessage = "Reading src/relay/connection.cpp";
    // The half millisecond is there to show that fractions survive encoding.
    summary.createdAt = Date::fromMillisecondsSince1970(1700000000123.5);
    summary.updatedAt = Date::fromMillisecondsSince1970(1700000060000);
    summary.rev = 42;
    summary.pendingDecisions = 1;
    summary.modeId = "mode-3";
    // Forty modes bring the JSON well over the compression threshold.
    for (int index = 0; index < 40; ++index) {
        const std::string number = std::to_string(index);
        summary.modes.push_back(OptionChoice{"mode-" + number, "Mode number " + number, "Works on files/" + number});
    }
    summary.access = AccessLevel::Full;
    return summary;
}
} // namespace

TEST(PayloadCodec, CompressesOnlyAboveTheThreshold)
{
    const std::size_t overhead = requestPrefix.size() + requestSuffix.size();
    // 1024 - 61 leaves 963 letters, so the JSON is exactly 1024 bytes and still goes plain. One
    // letter more, 1025 bytes, is compressed.
    const AppMessage atThreshold = requestWithText(std::string(1024 - overhead, 'a'));
    const std::string json = messageJSON(atThreshold);
    ASSERT_EQ(json, requestPrefix + std::string(1024 - overhead, 'a') + requestSuffix);
    EXPECT_EQ(PayloadCodec::encodeMessage(atThreshold), withTag(0, json));

    const AppMessage aboveThreshold = requestWithText(std::string(1025 - overhead, 'a'));
    const Bytes body = PayloadCodec::encodeMessage(aboveThreshold);
    EXPECT_EQ(body.front(), 1);
    EXPECT_LT(body.size(), 200u);
    EXPECT_EQ(decodedJSON(body), messageJSON(aboveThreshold));
}

TEST(PayloadCodec, SendsJSONPlainWhenCompressingDoesNotShortenIt)
{
    const std::string text = TestSupport::readFile(TestSupport::fixturePath("payload-codec/incompressible-text.txt"));
    const AppMessage message = requestWithText(text);
    const std::string json = messageJSON(message);
    ASSERT_GT(json.size(), PayloadCodec::compressionThreshold);
    const auto compressed = Platform::deflateRaw(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    ASSERT_TRUE(compressed);
    // The test proves its point only while DEFLATE makes this text no shorter, so that is checked
    // before the codec is.
    ASSERT_GE(compressed->size(), json.size()) << "the fixture no longer defeats the compressor";

    const Bytes body = PayloadCodec::encodeMessage(message);
    EXPECT_EQ(body, withTag(0, json));
    EXPECT_EQ(decodedJSON(body), json);
}

TEST(PayloadCodec, LargeSessionEventTravelsCompressed)
{
    const AppMessage message{HostEvent{HostEvent::SessionChanged{largeSession()}}};
    const Bytes body = PayloadCodec::encodeMessage(message);
    ASSERT_EQ(body.front(), 1);
    // std::get throws if the body decoded to a stream frame, which fails the test.
    const auto decoded = std::get<AppMessage>(PayloadCodec::decode(body));
    const auto& event = std::get<HostEvent>(decoded.value);
    EXPECT_EQ(std::get<HostEvent::SessionChanged>(event.value).session, largeSession());
}

TEST(PayloadCodec, ReadsAnIndependentRawDeflateStream)
{
    const std::string deflated = TestSupport::readFile(TestSupport::fixturePath("payload-codec/session-event.deflate"));
    const std::string json = TestSupport::readFile(TestSupport::fixturePath("payload-codec/session-event.json"));
    // The same session is read once compressed and once plain, from stored bytes rather than from
    // our own encoder's output.
    for (const Bytes& body : {withTag(1, deflated), withTag(0, json)}) {
        SCOPED_TRACE(body.front());
        const auto decoded = std::get<AppMessage>(PayloadCodec::decode(body));
        const auto& event = std::get<HostEvent>(decoded.value);
        EXPECT_EQ(std::get<HostEvent::SessionChanged>(event.value).session, largeSession());
    }
}

TEST(PayloadCodec, APeerReadsMessagesOfEverySizeInAnyOrder)
{
    // Large after small and small after large, so that nothing one message leaves in the
    // compressor reaches the next.
    const std::size_t overhead = requestPrefix.size() + requestSuffix.size();
    // With the 61 bytes around them, the two middle sizes fall exactly on the threshold and one
    // byte above it.
    const std::size_t sizes[] = {0, 1, 1024 - overhead, 1025 - overhead, 1 << 20, 3000, 64 * 1024, 1025 - overhead, 7, 1 << 20};
    for (const std::size_t size : sizes) {
        for (const bool varied : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (varied ? " varied" : " repeated"));
            std::string text(size, 'p');
            // Mixes the letters so that they compress less well than a single repeated one.
            // Indexes 0, 1 and 2 give a, p and e, and index / 13 shifts the pattern by one letter
            // every 13 places.
            if (varied)
                for (std::size_t index = 0; index < size; ++index)
                    text[index] = static_cast<char>('a' + (index * 7919 + index / 13) % 26);
            const AppMessage message = requestWithText(text);
            const std::string json = messageJSON(message);
            const Bytes body = PayloadCodec::encodeMessage(message);
            ASSERT_FALSE(body.empty());
            const auto payload = std::span(body).subspan(1);
            if (body.front() == 1) {
                EXPECT_EQ(independentlyInflated(payload), json);
            } else {
                EXPECT_EQ(std::string(payload.begin(), payload.end()), json);
            }
            // Up to the threshold the tag must be 0, and above it repeated text must be
            // compressed. Varied text above it may go either way, so its tag is not checked.
            if (json.size() <= PayloadCodec::compressionThreshold) {
                EXPECT_EQ(body.front(), 0);
            } else if (!varied) {
                EXPECT_EQ(body.front(), 1);
            }
            EXPECT_EQ(decodedJSON(body), json);
        }
    }
}

TEST(PayloadCodec, RefusesBodiesWithoutAKnownTag)
{
    // With no tag to read, an empty body counts as malformed and not as an unsupported encoding.
    const CryptoError empty = cryptoFailure({});
    EXPECT_EQ(empty.kind(), CryptoError::Kind::MalformedCiphertext);
    EXPECT_STREQ(empty.what(), "Malformed ciphertext");

    // 3 is the first value after the known tags and 255 the largest a byte can hold; the error
    // must carry the tag it met.
    for (const auto& [tag, message] : {std::pair<std::uint8_t, const char*>{3, "Unsupported payload encoding 3"},
             {7, "Unsupported payload encoding 7"}, {255, "Unsupported payload encoding 255"}}) {
        const CryptoError error = cryptoFailure({tag, '{', '}'});
        EXPECT_EQ(error.kind(), CryptoError::Kind::UnsupportedEncoding);
        EXPECT_EQ(error.encoding(), tag);
        EXPECT_STREQ(error.what(), message);
    }

    // The tag is known here, so what fails is reading the JSON, and the error is a DecodeError
    // instead of a CryptoError.
    EXPECT_THROW(PayloadCodec::decode(Bytes{0}), DecodeError);
    EXPECT_THROW(PayloadCodec::decode(withTag(0, R"({"t":"req"})")), DecodeError);
}

TEST(PayloadCodec, StreamFramesTravelUntouched)
{
    // The frame's data is a valid raw DEFLATE stream; it must not be inflated.
    const StreamFrame frame{StreamFrame::TunnelData{3, hexBytes("4b0400")}};
    const Bytes body = PayloadCodec::encodeStream(frame);
    // Tag 2, the byte 10, the number 3 as four bytes with the highest first, then the data as
    // given.
    EXPECT_EQ(TestSupport::toHex(body), "02" "10" "00000003" "4b0400");
    EXPECT_EQ(std::get<StreamFrame>(PayloadCodec::decode(body)), frame);
    // Only three of the four number bytes are present.
    EXPECT_THROW(PayloadCodec::decode(hexBytes("02 10000000")), StreamFrame::DecodeError);
}

TEST(PayloadCodec, RefusesCompressedBodiesThatDoNotInflate)
{
    const std::string json = messageJSON(requestWithText(std::string(3000, 'z')));
    auto compressed = *Platform::deflateRaw(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    // Without its last byte the stream never reaches its end, so the inflater must report an error
    // instead of returning partial text.
    compressed.pop_back();
    EXPECT_THROW(PayloadCodec::decode(withTag(1, compressed)), Platform::InflateError);
}

TEST(PayloadCodec, RefusesABodyThatInflatesPastTheCap)
{
    // Spaces alone are no JSON either, but that would raise a DecodeError. A CryptoError shows
    // that the size was refused first.
    const auto bomb = Platform::deflateRaw(std::vector<std::uint8_t>(PayloadCodec::maxInflatedBytes + 1, ' '));
    ASSERT_TRUE(bomb);
    const CryptoError error = cryptoFailure(withTag(1, *bomb));
    EXPECT_EQ(error.kind(), CryptoError::Kind::MalformedCiphertext);
}

TEST(PayloadCodec, InflatesUpToTheLimitExactly)
{
    const std::size_t overhead = requestPrefix.size() + requestSuffix.size();
    // The cap is inclusive: JSON of exactly maxInflatedBytes decodes, and one letter more is
    // refused.
    for (const std::size_t extra : {std::size_t(0), std::size_t(1)}) {
        SCOPED_TRACE(extra);
        const std::string json = requestPrefix + std::string(PayloadCodec::maxInflatedBytes - overhead + extra, 'a') + requestSuffix;
        const auto compressed = Platform::deflateRaw(textBytes(json));
        ASSERT_TRUE(compressed);
        const Bytes body = withTag(1, *compressed);
        if (extra == 0)
            EXPECT_EQ(decodedJSON(body), json);
        else
            EXPECT_EQ(cryptoFailure(body).kind(), CryptoError::Kind::MalformedCiphertext);
    }
}

TEST(PayloadCodec, DecodesWithinABudgetOrLeavesTheBodyUndecoded)
{
    const std::size_t budget = 4096;
    const auto compressedBody = [](const std::string& json) {
        return withTag(1, *Platform::deflateRaw(textBytes(json)));
    };
    const std::string small = messageJSON(requestWithText(std::string(2000, 's')));
    const std::string large = messageJSON(requestWithText(std::string(budget, 'l')));
    const StreamFrame frame{StreamFrame::TunnelData{1, Bytes(budget * 2, 9)}};
    // What each weighs decoded: a compressed message its inflated JSON, not its sealed size.
    struct Case {
        const char* name;
        Bytes body;
        bool decoded;
        std::size_t plainBytes;
    };
    const Case cases[] = {
        {"plain within", withTag(0, small), true, small.size()},
        {"plain beyond", withTag(0, large), false, large.size()},
        {"compressed within", compressedBody(small), true, small.size()},
        {"compressed beyond", compressedBody(large), false, large.size()},
        {"stream frame of any size", PayloadCodec::encodeStream(frame), true, frame.encodedSize()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::size_t weighed = 0;
        const auto within = PayloadCodec::decodeWithin(row.body, budget, &weighed);
        EXPECT_EQ(within.has_value(), row.decoded);
        if (within) {
            EXPECT_EQ(weighed, row.plainBytes);
            EXPECT_EQ(*within, PayloadCodec::decode(row.body));
        }
        weighed = 0;
        PayloadCodec::decode(row.body, &weighed);
        EXPECT_EQ(weighed, row.plainBytes);
        // The same from within a larger buffer, which a stream frame's data takes over.
        Bytes buffer = Bytes{7, 7} + row.body + Bytes{7};
        weighed = 0;
        EXPECT_EQ(PayloadCodec::decodeWithinTaking(buffer, 2, row.body.size(), budget, &weighed), within);
        if (within)
            EXPECT_EQ(weighed, row.plainBytes);
    }
    Bytes unknown{7, 9, 1};
    EXPECT_THROW(PayloadCodec::decodeWithinTaking(unknown, 1, 2, budget), CryptoError);
    EXPECT_THROW(PayloadCodec::decodeWithinTaking(unknown, 1, 0, budget), CryptoError);
    // With a budget at the limit, the limit's refusal comes through.
    const auto bomb = compressedBody(std::string(PayloadCodec::maxInflatedBytes + 1, ' '));
    EXPECT_THROW(PayloadCodec::decodeWithin(bomb, budget * 1024 * 1024), CryptoError);
    EXPECT_FALSE(PayloadCodec::decodeWithin(bomb, budget));
    EXPECT_THROW(PayloadCodec::decodeWithin(Bytes{}, budget), CryptoError);
    EXPECT_THROW(PayloadCodec::decodeWithin(Bytes{9, 1}, budget), CryptoError);
}

TEST(PayloadCodec, WritesDatesAsMillisecondsAndSlashesPlainly)
{
    const Bytes body = PayloadCodec::encodeMessage(AppMessage{HostEvent{HostEvent::SessionChanged{largeSession()}}});
    // Parsed as ordinary JSON after skipping the tag, since a round trip through our own decoder
    // would not show how the date is written.
    const auto json = nlohmann::json::parse(Platform::inflateRaw(std::span(body).subspan(1), 1 << 20));
    EXPECT_EQ(json.at("evt").at("session").at("createdAt"), 1700000000123.5);
    const std::string plain = messageJSON(requestWithText("a/b"));
    // JSON also allows a slash to be escaped with a backslash; the codec must not do so.
    EXPECT_NE(plain.find(R"("params":"a/b")"), std::string::npos);
}

} // namespace PayloadCodecTests
