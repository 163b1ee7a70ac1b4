/*
 * Checks that RPCFrameDecoder turns a byte stream cut at arbitrary points into message bodies, and
 * what it refuses. Frames come from frameMessage, or are spelled out by hand where the header
 * itself is under test. An append returns the bodies completed by that chunk and keeps the rest; a
 * bad or oversized header throws, and the decoder stays failed from then on.
 */
#include "ACP/CopilotQuotaError.hpp"
#include "ACP/MessageFraming.hpp"
#include "ACP/RPCFrameDecoder.hpp"

#include <gtest/gtest.h>

namespace RPCFrameDecoderTests {

using namespace ACP;

namespace {

using Bodies = std::vector<std::string>;

// False means no error or another kind of CopilotQuotaError; other exception types pass through
// and fail the test.
bool failsInvalidResponse(RPCFrameDecoder& decoder, std::string_view chunk)
{
    try {
        decoder.append(chunk);
    } catch (const CopilotQuotaError& error) {
        return error.kind() == CopilotQuotaError::Kind::InvalidResponse;
    }
    return false;
}

// A header block of exactly `size` bytes holding the given length.
std::string headerOfSize(std::size_t size, std::size_t length)
{
    std::string header = "Content-Length: " + std::to_string(length) + "\r\nX-Padding: ";
    // The size must not be below the length of the text already in header, or the unsigned
    // subtraction wraps to a huge count.
    header.append(size - header.size(), 'p');
    return header;
}

} // namespace

TEST(RPCFrameDecoder, CutsFramesWhereverChunksEnd)
{
    RPCFrameDecoder decoder;
    const std::string two = frameMessage("{\"a\":1}", Framing::ContentLength) + frameMessage("[2]", Framing::ContentLength);
    EXPECT_EQ(decoder.append(two), (Bodies{"{\"a\":1}", "[2]"}));

    const std::string frame = frameMessage("hello", Framing::ContentLength);
    // Tries each cut that leaves both pieces non-empty, so header, terminator and body are all
    // split somewhere.
    for (std::size_t split = 1; split < frame.size(); ++split) {
        SCOPED_TRACE(split);
        RPCFrameDecoder pieces;
        EXPECT_TRUE(pieces.append(frame.substr(0, split)).empty());
        EXPECT_EQ(pieces.append(frame.substr(split)), Bodies{"hello"});
        EXPECT_TRUE(pieces.buffer().empty());
    }
    EXPECT_TRUE(decoder.append("").empty());
}

TEST(RPCFrameDecoder, ReadsHeaderLines)
{
    struct Case {
        const char* name;
        std::string header;
        std::optional<std::size_t> length; // std::nullopt: must fail.
    };
    // A Content-Length with an unusable value is passed over if another is good, but two good ones
    // fail even when equal.
    const Case cases[] = {
        {"mixed case, tab, plus, trailing space", "CONTENT-length:\t+42 ", 42},
        {"leading colon", ":Content-Length: 3", 3},
        {"other header first", "Content-Type: application/json\r\nContent-Length: 5", 5},
        {"CR LF before the block", "\r\nContent-Length: 4", 4},
        {"Unicode space around the value", "Content-Length:\u00a07\u2003", 7},
        {"bad value beside a good one", "Content-Length: x\r\nContent-Length: 12", 12},
        {"two equal lengths", "Content-Length: 12\r\nContent-Length: 12", std::nullopt},
        {"missing", "Content-Type: text/plain", std::nullopt},
        {"space before colon", "Content-Length : 5", std::nullopt},
        {"nothing after colon", "Content-Length:", std::nullopt},
        {"zero", "Content-Length: 0", std::nullopt},
        {"negative", "Content-Length: -5", std::nullopt},
        {"one byte past 1 MiB", "Content-Length: 1048577", std::nullopt},
        {"beyond 64 bits", "Content-Length: 99999999999999999999", std::nullopt},
        {"double sign", "Content-Length: +-5", std::nullopt},
        {"not UTF-8", "Content-Length: 5\r\nX: \xff", std::nullopt},
        {"empty block", "", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        RPCFrameDecoder decoder;
        const std::string input = testCase.header + "\r\n\r\n" + std::string(testCase.length.value_or(1), 'b');
        if (!testCase.length) {
            EXPECT_TRUE(failsInvalidResponse(decoder, input));
            continue;
        }
        EXPECT_EQ(decoder.append(input), Bodies{std::string(*testCase.length, 'b')});
    }
}

TEST(RPCFrameDecoder, AcceptsBodiesUpToOneMebibyte)
{
    RPCFrameDecoder decoder;
    const std::string body(RPCFrameDecoder::maxBodyBytes, 'x');
    const std::string frame = frameMessage(body, Framing::ContentLength);
    // One byte short, the frame yields nothing; the last byte releases the whole body.
    EXPECT_TRUE(decoder.append(frame.substr(0, frame.size() - 1)).empty());
    EXPECT_EQ(decoder.append(frame.substr(frame.size() - 1)), Bodies{body});

    RPCFrameDecoder oversized;
    // No body follows, so the length alone has to be refused.
    EXPECT_TRUE(failsInvalidResponse(oversized, "Content-Length: 1048577\r\n\r\n"));
}

TEST(RPCFrameDecoder, LimitsTheHeaderBlock)
{
    RPCFrameDecoder largest;
    // The limit of 8192 bytes leaves out the CR LF CR LF that closes the block.
    EXPECT_EQ(largest.append(headerOfSize(8192, 2) + "\r\n\r\nok"), Bodies{"ok"});

    RPCFrameDecoder tooLarge;
    EXPECT_TRUE(failsInvalidResponse(tooLarge, headerOfSize(8193, 2) + "\r\n\r\nok"));

    RPCFrameDecoder waiting;
    EXPECT_TRUE(waiting.append(std::string(8192, 'h')).empty());
    // 8192 bytes without a terminator may still become a valid header; with one more they cannot.
    EXPECT_TRUE(failsInvalidResponse(waiting, "h"));

    // The largest header still completes when its terminator arrives in pieces.
    RPCFrameDecoder split;
    EXPECT_TRUE(split.append(headerOfSize(8192, 2) + "\r\n\r").empty());
    EXPECT_EQ(split.append("\nok"), Bodies{"ok"});

    RPCFrameDecoder bareLineFeeds;
    std::string lines;
    // Each piece is 19 bytes, so the loop stops at 432 pieces, 8208 bytes, and the second append
    // gets 16. Bare line feeds do not end a header, so the limit is what stops this input.
    while (lines.size() <= 8192)
        lines += "Content-Length: 2\n\n";
    EXPECT_TRUE(bareLineFeeds.append(lines.substr(0, 8192)).empty());
    EXPECT_TRUE(failsInvalidResponse(bareLineFeeds, lines.substr(8192)));
}

TEST(RPCFrameDecoder, StaysFailedAndDropsTheCallsBodies)
{
    RPCFrameDecoder decoder;
    const std::string good = frameMessage("fine", Framing::ContentLength);
    // The throw loses the finished body "fine", yet its frame has left the buffer, which then
    // holds just the bad one.
    EXPECT_TRUE(failsInvalidResponse(decoder, good + "Content-Length: 0\r\n\r\n"));
    EXPECT_EQ(decoder.buffer(), "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(failsInvalidResponse(decoder, good));
}

} // namespace RPCFrameDecoderTests
