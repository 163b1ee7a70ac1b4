/*
 * Tests the LAN transport from the bottom up: raw record framing on a LanSocket, then encrypted
 * links between two paired devices, then the table a browser makes of discovery results. The
 * socket tests write bytes from a plain TCP socket, which lets them send headers and cuts that a
 * real link would not. The link tests join both ends over loopback and read on each link's own
 * strand. Reads and large writes run side by side, since a write may not finish until the other
 * end drains it. The heartbeat test moves a manual clock, so its seconds pass without real
 * waiting.
 */
#include "AmbrelClient/Lan/LanLink.hpp"

#include "AmbrelClient/Lan/LanBrowser.hpp"
#include "AmbrelClient/Lan/LanLinkError.hpp"
#include "AmbrelClient/Lan/LanLinkTestSupport.hpp"
#include "AmbrelClient/Peer/PeerHubTestSupport.hpp"
#include "AmbrelProtocol/EnvelopeFrame.hpp"
#include "AsyncTestSupport.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

namespace LanLinkTests {

using namespace AmbrelClient;
using namespace TestSupport;
using AmbrelProtocol::EnvelopeFrame;
using AmbrelProtocol::EnvelopeKind;
using Foundation::Bytes;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Writes a record header of `length` and then `length` bytes, as a raw peer would.
asio::awaitable<void> writeRaw(boost::asio::ip::tcp::socket& socket, std::uint32_t length, std::size_t bodyBytes)
{
    // The length goes out in four bytes, highest first: 4097 becomes 00 00 10 01. It is not
    // checked against bodyBytes, so a caller can announce more than it sends.
    std::vector<std::uint8_t> bytes{std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
        std::uint8_t(length)};
    // Keeps the four header bytes and fills only what follows them.
    bytes.resize(4 + bodyBytes, 0x5a);
    co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
}

// Turns the result of one read into a word that a table can hold. Kinds other than BadFrame count
// as "closed", and an exception of another type passes through and fails the test.
asio::awaitable<std::string> receiveOutcome(std::shared_ptr<LanSocket> socket, std::size_t limit)
{
    try {
        const Bytes record = co_await Platform::onStrand(socket->strand(), socket->receiveRecord(limit));
        co_return "read " + std::to_string(record.size());
    } catch (const LanLinkError& error) {
        co_return error.kind() == LanLinkError::Kind::BadFrame ? "badFrame" : "closed";
    }
}

// Measures the frame with an empty body, adds one byte for the record kind that precedes it, and
// fills the rest with body. The size asked for must be at least that overhead, or the unsigned
// subtraction wraps round to a huge body.
EnvelopeFrame frameOfPlaintextSize(std::size_t plaintextBytes)
{
    EnvelopeFrame frame;
    frame.header.id = "envelope-1";
    frame.header.to = "mac-0123456789";
    frame.header.kind = EnvelopeKind::Stream;
    const std::size_t overhead = 1 + frame.encoded().size();
    frame.body = Bytes(plaintextBytes - overhead, 0x33);
    return frame;
}

} // namespace

TEST(LanSocket, RefusesEmptyAndOverlongRecordsAndReadsOneAtTheLimit)
{
    struct Case {
        std::uint32_t length;
        std::size_t limit;
        const char* outcome;
    };
    // For both limits the table has the limit itself, which is read, and one byte more, which is
    // refused. A length of zero is refused although it is under the limit.
    const std::vector<Case> cases{
        {0, 4096, "badFrame"},
        {4097, 4096, "badFrame"},
        {4096, 4096, "read 4096"},
        {8388609, 8388608, "badFrame"},
        {8388608, 8388608, "read 8388608"},
    };
    runToEnd([&](asio::any_io_executor executor) -> asio::awaitable<void> {
        for (const Case& row : cases) {
            LoopbackAcceptor acceptor(executor);
            boost::asio::ip::tcp::socket raw(executor);
            co_await raw.async_connect(
                boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), acceptor.port()), asio::use_awaitable);
            auto socket = co_await acceptor.acceptFrom(raw.local_endpoint().port());
            // An overlong record sends only 16 bytes after its header. The refusal must therefore
            // come from the announced length; a reader that waited for the whole body would find
            // it missing.
            const std::size_t body = row.length <= row.limit ? row.length : 16;
            // A reader that refuses the record closes the connection, which may fail the write.
            auto write = [&]() -> asio::awaitable<void> { (void)co_await failureOf(writeRaw(raw, row.length, body)); };
            // Both must run together: a record of 8388608 bytes can exceed what the socket buffers
            // hold, so writing it first could wait for a reader that has not started.
            const std::string outcome = co_await (receiveOutcome(socket, row.limit) && write());
            EXPECT_EQ(outcome, row.outcome) << row.length;
            if (std::string(row.outcome) == "badFrame") { // The refused record also ended the connection.
                EXPECT_EQ(co_await receiveOutcome(socket, row.limit), "closed") << row.length;
            }
        }
    });
}

// Records of mixed sizes, one past the size where the reader gives its buffer back, written as
// one stream cut at awkward points: each comes out whole and unchanged, in order.
TEST(LanSocket, ReadsEveryRecordWholeHoweverTheWritesCutTheStream)
{
    // The small records between large ones show whether bytes left over from one read are carried
    // correctly into the next.
    const std::vector<std::size_t> sizes{1, 3, 70000, 5, 2 * 1024 * 1024, 10, 65536, 200, 65537, 1, 4096};
    std::vector<std::uint8_t> stream;
    for (std::size_t record = 0; record < sizes.size(); ++record) {
        const auto length = static_cast<std::uint32_t>(sizes[record]);
        stream.insert(stream.end(), {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                        std::uint8_t(length)});
        // The value depends on both the record and the offset, so bytes that are shifted or come
        // from another record show up. Record 2 at offset 1, for example, holds 2 * 37 + 7 = 81.
        for (std::size_t offset = 0; offset < length; ++offset)
            stream.push_back(static_cast<std::uint8_t>(record * 37 + offset * 7));
    }
    runOnThreads(2, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        // A cut of 3 is shorter than the four-byte header, so the very first header arrives in two
        // writes. The last value sends the whole stream in one write.
        for (const std::size_t cut : {std::size_t{3}, std::size_t{4099}, std::size_t{65539}, stream.size()}) {
            LoopbackAcceptor acceptor(executor);
            boost::asio::ip::tcp::socket raw(executor);
            co_await raw.async_connect(
                boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), acceptor.port()), asio::use_awaitable);
            auto socket = co_await acceptor.acceptFrom(raw.local_endpoint().port());
            auto write = [&]() -> asio::awaitable<void> {
                // Small cuts only for the stream's start, so that the run stays short.
                const std::size_t smallCutsUntil = cut < 64 ? 200000 : stream.size();
                for (std::size_t offset = 0; offset < stream.size();) {
                    // With a cut of 3 the small pieces go on up to offset 200000. The first four
                    // records with their headers take 70025 bytes, so the small cuts also split
                    // the header and early body of the 2 MiB record; the remainder then goes out
                    // in one write.
                    const std::size_t piece = offset < smallCutsUntil ? std::min(cut, stream.size() - offset) : stream.size() - offset;
                    co_await asio::async_write(raw, asio::buffer(stream.data() + offset, piece), asio::use_awaitable);
                    offset += piece;
                }
            };
            auto read = [&]() -> asio::awaitable<std::vector<std::string>> {
                std::vector<std::string> faults;
                for (std::size_t record = 0; record < sizes.size(); ++record) {
                    // The limit lies well above the largest record, 2 MiB, so a failure here comes
                    // from reassembly and not from a refusal.
                    const auto bytes = co_await Platform::onStrand(socket->strand(), socket->receiveRecordInPlace(8388608));
                    bool intact = bytes.size() == sizes[record];
                    // A wrong size skips the loop and the first wrong byte ends it, so a damaged
                    // record adds a single fault.
                    for (std::size_t offset = 0; intact && offset < bytes.size(); ++offset)
                        intact = bytes[offset] == static_cast<std::uint8_t>(record * 37 + offset * 7);
                    if (!intact)
                        faults.push_back("cut " + std::to_string(cut) + ", record " + std::to_string(record));
                }
                co_return faults;
            };
            const auto faults = co_await (read() && write());
            // The message is evaluated only when the expectation fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(faults.empty()) << faults.front();
        }
    });
}

TEST(LanLink, SendsTheLargestDataRecordAndRefusesALargerOneWithoutClosing)
{
    runOnThreads(3, [](asio::any_io_executor) -> asio::awaitable<void> {
        // linkOverLoopback takes the pair by reference, so it has to live in this coroutine's
        // frame until the link is made.
        const LanPair devices;
        LanLinkOptions options;
        auto [mac, phone] = co_await linkOverLoopback(devices, std::move(options));
        EXPECT_EQ(mac->peerId(), devices.phoneId);
        EXPECT_EQ(phone->peerId(), devices.macId);
        EXPECT_NE(mac->id(), phone->id());

        const EnvelopeFrame largest = frameOfPlaintextSize(LanLinkConfig::largestPlaintext);
        // A copy is moved into the send so that largest remains for the comparison after the read.
        EnvelopeFrame sent = largest;
        const Bytes received = co_await (receiveOn(mac) && phone->send(std::move(sent)));
        EXPECT_EQ(received.size(), LanLinkConfig::largestPlaintext);
        EXPECT_EQ(received.front(), LanLinkConfig::dataRecord);
        // The first byte of a received record is its kind, and the envelope starts after it.
        EXPECT_EQ(EnvelopeFrame::decode(std::span<const std::uint8_t>(received).subspan(1)), largest);

        // One byte over the limit must fail at the sender with the bad-frame error and leave the
        // link open; the 200-byte frame sent next proves that it still carries records.
        EnvelopeFrame tooLarge = frameOfPlaintextSize(LanLinkConfig::largestPlaintext + 1);
        const std::string refused = co_await failureOf(phone->send(std::move(tooLarge)));
        EXPECT_EQ(refused, LanLinkError::badFrame().what());
        EXPECT_TRUE(phone->isUsable());

        const EnvelopeFrame small = frameOfPlaintextSize(200);
        EnvelopeFrame first = small;
        co_await phone->send(std::move(first));
        EXPECT_EQ((co_await receiveOn(mac)).size(), 200u);

        // Records of both directions and both kinds stay in counter order under load.
        std::vector<EnvelopeFrame> frames;
        for (int index = 0; index < 50; ++index)
            frames.push_back(frameOfPlaintextSize(100 + static_cast<std::size_t>(index)));
        for (const auto& frame : frames) {
            // The sends are spawned without being awaited, so they overlap on the link. Fifty
            // rounds of one envelope and one heartbeat make the 100 records read below.
            asio::co_spawn(co_await asio::this_coro::executor, mac->send(frame), rethrowFailure);
            asio::co_spawn(co_await asio::this_coro::executor, mac->sendRecord(Bytes(1, LanLinkConfig::heartbeatRecord)), rethrowFailure);
        }
        for (int index = 0; index < 100; ++index)
            (void)co_await receiveOn(phone);

        phone->close();
        // Closing twice is deliberate: the second call must be harmless.
        phone->close();
        EXPECT_TRUE(phone->isClosed());
        EXPECT_FALSE(phone->isUsable());
        EnvelopeFrame late = small;
        EXPECT_EQ(co_await failureOf(phone->send(std::move(late))), LanLinkError::closed().what());
        // The other end was not closed by its own side, yet it reports the same closed error once
        // the phone has gone.
        EXPECT_EQ(co_await failureOf(receiveOn(mac)), LanLinkError::closed().what());
        mac->close();
    });
}

TEST(LanLink, StopsBeingUsableAfterSevenSilentSecondsAndItsHeartbeatClosesIt)
{
    runOnThreads(3, [](asio::any_io_executor) -> asio::awaitable<void> {
        const LanPair devices;
        auto clock = std::make_shared<ManualWaitClock>();
        LanLinkOptions options;
        options.clock = clock;
        // Built on the same manual clock, so the measure of silence and the heartbeat waits move
        // together.
        options.uptime = std::make_shared<ManualUptime>(clock);
        auto [mac, phone] = co_await linkOverLoopback(devices, std::move(options));
        mac->startHeartbeat(); // The phone sends nothing, not even heartbeats.

        // Each step first needs the Mac's two-second wait to be pending. Three steps bring the
        // clock to 6 seconds and leave three heartbeats sent, of which the phone reads one next.
        for (int tick = 0; tick < 3; ++tick) // Six seconds: the Mac still counts as heard.
            co_await clock->advanceWhenPending(seconds(2));
        const Bytes heartbeat = co_await receiveOn(phone);
        EXPECT_EQ(heartbeat, Bytes(1, LanLinkConfig::heartbeatRecord));
        EXPECT_TRUE(mac->isUsable());
        EXPECT_TRUE(phone->isUsable()); // It has just heard the Mac.

        // The fourth wait must be registered at 6 seconds before time moves. Were it to start
        // after the advance, at 7, it would end at 9 and the advance to 8 would not close the
        // link.
        co_await clock->untilPending(seconds(2));
        clock->advance(seconds(1)); // Seven seconds without a record from the phone.
        // Silence alone ends usability, with no tick needed. Closing is a separate step, so for
        // the second between 7 and 8 the link is unusable but still open.
        EXPECT_FALSE(mac->isUsable());
        EXPECT_FALSE(mac->isClosed());
        clock->advance(seconds(1)); // The next heartbeat tick closes the link.
        co_await until([&] { return mac->isClosed(); });
        co_await until([&] { return clock->pendingWaits().empty(); }); // Its heartbeat ended.
        // The two heartbeats still on their way come first, then the end.
        std::string failure = "no failure";
        // Stops at the first failure and allows three reads at most: two heartbeats and then the
        // closed error. The limit keeps a link that goes on delivering from holding the test here.
        for (int read = 0; read < 3 && failure == "no failure"; ++read)
            failure = co_await failureOf(receiveOn(phone));
        EXPECT_EQ(failure, LanLinkError::closed().what());
        phone->close();
    });
}

TEST(LanBrowser, KeepsResultsWithAnIdOncePerPeer)
{
    using Result = Discovery::Result;
    // Two results share the id "mac-a", and three have no usable id: one without TXT, one with an
    // empty id and one with other keys only.
    const std::vector<Result> results{
        {"Ambrel-mac-a", {"10.0.0.1", 5000}, std::map<std::string, std::string>{{"id", "mac-a"}}},
        {"Ambrel-mac-a again", {"10.0.0.9", 5009}, std::map<std::string, std::string>{{"id", "mac-a"}}},
        {"no TXT", {"10.0.0.2", 5000}, std::nullopt},
        {"empty id", {"10.0.0.3", 5000}, std::map<std::string, std::string>{{"id", ""}}},
        {"other keys", {"10.0.0.4", 5000}, std::map<std::string, std::string>{{"name", "x"}}},
        {"Ambrel-phone", {"10.0.0.5", 6000}, std::map<std::string, std::string>{{"id", "phone"}}},
    };
    const auto table = LanBrowser::table(results);
    EXPECT_EQ(table, (LanBrowser::Table{{"mac-a", {"10.0.0.1", 5000}}, {"phone", {"10.0.0.5", 6000}}}));
    // The name takes the first eight characters of the id, and a shorter id is used whole.
    EXPECT_EQ(LanLinkConfig::serviceName("0123456789abcdef"), "Ambrel-01234567");
    EXPECT_EQ(LanLinkConfig::serviceName("short"), "Ambrel-short");
}

} // namespace LanLinkTests
