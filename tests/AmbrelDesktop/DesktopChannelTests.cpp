/*
 * Tests a channel that carries desktop packets as JSON lines over file descriptors, once on a
 * socket pair and once on two pipes. The fixture gives the channel one end of a link and lets two
 * threads run its context, while the test thread reads and writes raw bytes at the other end with
 * blocking calls. Packets the channel receives come back through futures. Size limits, bad input,
 * a slow consumer and a vanished reader are each checked by what arrives before the channel
 * closes.
 */
#include "AmbrelDesktop/DesktopChannel.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Foundation/JSONValue.hpp"
#include "Platform/UniqueFd.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace DesktopChannelTests {

namespace {

using AmbrelDesktop::DesktopChannel;
using AmbrelProtocol::GuestDesktopPacket;
using AmbrelProtocol::RPCErrorInfo;
using Platform::UniqueFd;

enum class Link { SocketPair, PipePair };

std::string linkName(const testing::TestParamInfo<Link>& info)
{
    return info.param == Link::SocketPair ? "SocketPair" : "PipePair";
}

// The channel's descriptors and the test's own end of the same link. Over a socket pair the
// channel gets one socket for both directions, as the guest gives it an accepted connection.
struct LinkEnds {
    UniqueFd channelRead;
    // Left empty over a socket pair, where channelRead serves both directions.
    UniqueFd channelWrite;
    UniqueFd peerRead;
    UniqueFd peerWrite;
};

LinkEnds makeLink(Link link)
{
    LinkEnds ends;
    if (link == Link::SocketPair) {
        int sockets[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
        ends.channelRead.reset(sockets[0]);
        ends.peerRead.reset(sockets[1]);
        // Each UniqueFd closes what it holds, so the peer's two ends need separate descriptors
        // even though they refer to one socket.
        ends.peerWrite.reset(::dup(sockets[1]));
        return ends;
    }
    // In each pair, index 0 is the reading end and index 1 the writing end, so the two sides take
    // opposite ends of each pipe.
    int toChannel[2];
    int fromChannel[2];
    EXPECT_EQ(::pipe2(toChannel, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(fromChannel, O_CLOEXEC), 0);
    ends.channelRead.reset(toChannel[0]);
    ends.peerWrite.reset(toChannel[1]);
    ends.peerRead.reset(fromChannel[0]);
    ends.channelWrite.reset(fromChannel[1]);
    return ends;
}

std::string keyframeLine(int streamId)
{
    // With a one-digit id the line is 15 bytes long, counting the line end; the size tests below
    // use this length.
    return nlohmann::json{{"keyframe", streamId}}.dump() + "\n";
}

// The start of a line {"reason":"xx…"} whose text takes `lineBytes` bytes with its line end.
std::string reasonPrefix(std::size_t lineBytes)
{
    // The 14 bytes taken off are the 11 of {"reason":" and the 3 of the closing quote, brace and
    // line end. lineBytes must be at least 14, or the unsigned subtraction wraps round.
    return "{\"reason\":\"" + std::string(lineBytes - 14, 'x');
}

GuestDesktopPacket reasonPacket(std::size_t lineBytes)
{
    GuestDesktopPacket packet;
    // Encoded, this packet gives a line of exactly lineBytes, matching reasonPrefix plus its
    // ending.
    packet.reason = std::string(lineBytes - 14, 'x');
    return packet;
}

GuestDesktopPacket keyframePacket(std::uint32_t streamId)
{
    GuestDesktopPacket packet;
    packet.keyframe = streamId;
    return packet;
}

// A channel on a context that two threads run, facing the test's blocking end of its link.
class DesktopChannelLink : public testing::TestWithParam<Link> {
protected:
    void SetUp() override
    {
        ends_ = makeLink(GetParam());
        const int readDescriptor = ends_.channelRead.get();
        const int writeDescriptor = ends_.channelWrite ? ends_.channelWrite.get() : readDescriptor;
        channel_ = std::make_unique<DesktopChannel>(context_.get_executor(), readDescriptor, writeDescriptor);
        // The channel keeps duplicates: the caller's own may go at once.
        ends_.channelRead.reset();
        // A copy of a pipe's writing end kept here would hold the pipe open, and readPeerToEnd
        // would not see the end when the channel closes.
        ends_.channelWrite.reset();
        for (int index = 0; index < 2; ++index)
            threads_.emplace_back([this] { context_.run(); });
    }

    void TearDown() override
    {
        // The channel goes first, while the threads can still finish its work. Dropping the guard
        // then lets run() return; joining before that would hang.
        channel_.reset();
        work_.reset();
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
    }

    // A fresh channel and link, for a table of cases.
    void reopen()
    {
        TearDown();
        // A context whose run() ended for lack of work stays stopped. Without the restart, the new
        // threads would return from run() at once and receive() would not progress.
        context_.restart();
        // The guard must be in place before SetUp starts the threads, which might otherwise find
        // nothing to do and leave.
        work_.emplace(asio::make_work_guard(context_));
        SetUp();
    }

    // The next packet; absent at the end of the stream.
    std::optional<GuestDesktopPacket> next()
    {
        auto future = asio::co_spawn(context_, channel_->receive(), asio::use_future);
        // The time limit turns a channel that neither delivers nor ends into a failed test rather
        // than a hang.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            throw std::runtime_error("No packet and no end in time");
        return future.get();
    }

    std::vector<std::uint32_t> keyframesToEnd()
    {
        std::vector<std::uint32_t> ids;
        while (auto packet = next())
            ids.push_back(packet->keyframe.value_or(0));
        return ids;
    }

    void writePeer(std::string_view bytes)
    {
        while (!bytes.empty()) {
            // A write may take only part of the bytes, so the rest goes out in further rounds.
            const ssize_t count = ::write(ends_.peerWrite.get(), bytes.data(), bytes.size());
            ASSERT_GT(count, 0) << "write failed: errno " << errno;
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
    }

    // What the channel wrote until it closed its end.
    std::string readPeerToEnd()
    {
        std::string received;
        char chunk[65536];
        for (;;) {
            pollfd ready{ends_.peerRead.get(), POLLIN, 0};
            if (::poll(&ready, 1, 30000) != 1)
                throw std::runtime_error("The channel neither wrote nor closed in time");
            const ssize_t count = ::read(ends_.peerRead.get(), chunk, sizeof chunk);
            // A read error ends the loop just as the end of the stream does, and what came before
            // it is returned.
            if (count <= 0)
                return received;
            received.append(chunk, static_cast<std::size_t>(count));
        }
    }

    std::string readPeer(std::size_t size)
    {
        std::string received;
        char chunk[65536];
        while (received.size() < size) {
            // Asking for no more than is still missing leaves later bytes in the link for the next
            // read. The result is shorter than asked if the stream ends first.
            const ssize_t count = ::read(ends_.peerRead.get(), chunk, std::min(sizeof chunk, size - received.size()));
            if (count <= 0)
                break;
            received.append(chunk, static_cast<std::size_t>(count));
        }
        return received;
    }

    void closePeer()
    {
        // Over a socket pair both descriptors name one socket, so the channel sees the end only
        // after the second is closed too.
        ends_.peerRead.reset();
        ends_.peerWrite.reset();
    }

    // Declared first and so destroyed last: the guard and the channel below refer to it.
    asio::io_context context_{2};
    // Keeps run() from returning while the channel is idle. It is optional so that TearDown can
    // drop it and reopen can make a new one.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(context_)};
    std::vector<std::thread> threads_;
    LinkEnds ends_;
    std::unique_ptr<DesktopChannel> channel_;
};

TEST_P(DesktopChannelLink, DeliversSplitLinesOnceAndSeveralInOneReadInOrder)
{
    const std::string lines = keyframeLine(1) + keyframeLine(2) + keyframeLine(3);
    // The cut falls at byte 27: the first line's 15 bytes and the 12 of {"keyframe": from the
    // second. Packet 1 must arrive although packet 2 is incomplete, and must not arrive again with
    // the rest.
    const std::size_t cut = lines.find("2");
    writePeer(lines.substr(0, cut));
    EXPECT_EQ(next()->keyframe, 1u);
    writePeer(lines.substr(cut));
    EXPECT_EQ(next()->keyframe, 2u);
    EXPECT_EQ(next()->keyframe, 3u);

    writePeer(keyframeLine(4) + keyframeLine(5));
    // The end follows the last lines at once, yet both must still be delivered before it.
    closePeer();
    EXPECT_EQ(keyframesToEnd(), (std::vector<std::uint32_t>{4, 5}));
}

TEST_P(DesktopChannelLink, WritesLinesInOrderAndSendsNothingOnceClosed)
{
    GuestDesktopPacket video;
    // The byte 0x0A is a line end and would split the line if sent raw. In base64 the three bytes
    // become "AAr/".
    video.video = Foundation::Bytes{0x00, 0x0A, 0xFF};
    channel_->send(video);
    channel_->send(keyframePacket(7));
    const std::string expected = "{\"video\":\"AAr/\"}\n{\"keyframe\":7}\n";
    EXPECT_EQ(readPeer(expected.size()), expected);

    channel_->close();
    // Closing twice is allowed. Later sends are dropped without an error, and receive() reports
    // the end.
    channel_->close();
    EXPECT_NO_THROW(channel_->send(keyframePacket(8)));
    EXPECT_EQ(readPeerToEnd(), "");
    EXPECT_FALSE(next());
}

TEST_P(DesktopChannelLink, SendsALineOfExactlyTheLimit)
{
    channel_->send(reasonPacket(DesktopChannel::maxLineBytes));
    const std::string received = readPeer(DesktopChannel::maxLineBytes);
    ASSERT_EQ(received.size(), DesktopChannel::maxLineBytes);
    // The limit counts the line end, so a line of exactly maxLineBytes goes through whole.
    EXPECT_EQ(received, reasonPrefix(DesktopChannel::maxLineBytes) + "\"}\n");
}

TEST_P(DesktopChannelLink, RefusesALineOneByteOverTheLimitAndCloses)
{
    try {
        channel_->send(reasonPacket(DesktopChannel::maxLineBytes + 1));
        FAIL() << "the send went through";
    } catch (const RPCErrorInfo& error) {
        EXPECT_EQ(error.code, RPCErrorInfo::Code::Invalid);
        EXPECT_EQ(error.message, "Desktop message is too large.");
    }
    // Nothing of the oversized line was written before the channel closed.
    EXPECT_EQ(readPeerToEnd(), "");
    EXPECT_FALSE(next());
    // Still refused when closed, since the size is checked before anything is queued.
    EXPECT_THROW(channel_->send(reasonPacket(DesktopChannel::maxLineBytes + 1)), RPCErrorInfo);
}

TEST_P(DesktopChannelLink, EncodingErrorsLeaveTheChannelOpen)
{
    GuestDesktopPacket request;
    // JSON has no way to write NaN, so encoding this request fails.
    request.request
        = AmbrelProtocol::RPCRequest{"1", AmbrelProtocol::RPCMethod::ScreenList, Foundation::JSONValue(std::nan(""))};
    EXPECT_ANY_THROW(channel_->send(request));
    channel_->send(keyframePacket(3));
    // The next line arrives first and whole, so the failed packet left no partial text behind.
    EXPECT_EQ(readPeer(keyframeLine(3).size()), keyframeLine(3));
}

// The bound holds for every byte received and not yet framed, complete lines among them: the
// tail that completes a long line and brings one more may not push the buffer past it.
TEST_P(DesktopChannelLink, ClosesWhenReceivedBytesPassTheLimit)
{
    struct Case {
        const char* name;
        std::size_t totalBytes;
        std::vector<std::uint32_t> expected;
    };
    const std::string tail = "\"}\n" + keyframeLine(9);
    // The first line is total minus 15 bytes, so prefix and tail add up to exactly the total. At
    // the limit, the reason packet shows as 0, followed by keyframe 9. One byte more and neither
    // is delivered, although each line alone is within the limit.
    const Case cases[] = {
        {"at the limit", DesktopChannel::maxLineBytes, {0, 9}},
        {"one byte over", DesktopChannel::maxLineBytes + 1, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // SetUp has already opened a link for the first case; only the second needs a new one.
        if (testCase.totalBytes != DesktopChannel::maxLineBytes)
            reopen();
        const std::size_t firstLine = testCase.totalBytes - keyframeLine(9).size();
        writePeer(reasonPrefix(firstLine));
        writePeer(tail); // One write: short enough to arrive in one read.
        closePeer();
        EXPECT_EQ(keyframesToEnd(), testCase.expected);
    }
}

TEST_P(DesktopChannelLink, AnEmptyOrUnreadableLineClosesAndNothingAfterItIsRead)
{
    // An empty line, a keyframe of the wrong type and text that isn't JSON are all treated alike.
    for (const std::string bad : {"\n", "{\"keyframe\":\"one\"}\n", "not json\n"}) {
        SCOPED_TRACE(bad);
        reopen();
        writePeer(keyframeLine(1) + bad + keyframeLine(2));
        EXPECT_EQ(keyframesToEnd(), (std::vector<std::uint32_t>{1}));
        // An empty result also shows that the channel closed its own end, and that it sent no
        // error back.
        EXPECT_EQ(readPeerToEnd(), "");
    }
}

TEST_P(DesktopChannelLink, AConsumerThirtyTwoBehindClosesButGetsTheThirtyTwo)
{
    std::string lines;
    for (int id = 1; id <= 33; ++id)
        lines += keyframeLine(id);
    writePeer(lines);
    EXPECT_EQ(readPeerToEnd(), ""); // Closed by the 33rd, without the test reading anything.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t id = 1; id <= 32; ++id)
        expected.push_back(id);
    // The end comes from the channel itself, as the test still holds its side open. Packets queued
    // before the close stay readable.
    EXPECT_EQ(keyframesToEnd(), expected);
}

// With SIGPIPE at its default, a write to a reader that is gone would end this test program.
TEST_P(DesktopChannelLink, AReaderThatIsGoneNeitherKillsNorBlocksTheWriter)
{
    // Closing peerRead would not be enough here, as peerWrite is a duplicate of the same socket.
    // Shutting down the reading side makes the channel's writes fail while the other direction
    // stays open.
    if (GetParam() == Link::SocketPair)
        ::shutdown(ends_.peerRead.get(), SHUT_RD);
    else
        ends_.peerRead.reset();
    // The lines come to 8 MiB in total, and the sends must return though nobody reads them.
    for (int index = 0; index < 8; ++index)
        channel_->send(reasonPacket(1 << 20));
    // The peer's writing end is still open, so the end seen here comes from the channel closing
    // after its failed write.
    EXPECT_EQ(keyframesToEnd(), std::vector<std::uint32_t>{});
}

INSTANTIATE_TEST_SUITE_P(BothLinks, DesktopChannelLink, testing::Values(Link::SocketPair, Link::PipePair), linkName);

TEST(DesktopChannel, DescriptorsThatCannotBeDuplicatedGiveAClosedChannel)
{
    asio::io_context context;
    DesktopChannel channel(context.get_executor(), -1, -1);
    EXPECT_NO_THROW(channel.send(keyframePacket(1)));
    // The coroutine must be spawned before run(), which returns at once when there is no work. No
    // other thread runs this context.
    auto future = asio::co_spawn(context, channel.receive(), asio::use_future);
    context.run();
    EXPECT_FALSE(future.get());
}

} // namespace

} // namespace DesktopChannelTests
