/*
 * Pushes encoded video units into a FrameSender and checks which of them leave, in what order, and
 * when the encoder is asked for a new keyframe. A fake link stands in for the viewer: a test
 * releases its sends one at a time, which holds a delivery open while more units are pushed. Most
 * units are made by hand with small times, so the sent list can be written out as text such as
 * "F4", "K4". A test waits until the sender is idle before it reads that list, because deliveries
 * run on other threads.
 */
#include "Ambrel/Screen/FrameSender.hpp"

#include "AsyncTestSupport.hpp"
#include "VideoPattern.hpp"

#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

namespace FrameSenderTests {

namespace {

using Ambrel::Screen::FrameSender;
using AmbrelProtocol::StreamFrame;
using Platform::Desktop::H264Encoder;
using namespace std::chrono_literals;

constexpr std::uint32_t streamId = 7;
constexpr int streamWidth = 64;
constexpr int streamHeight = 48;

// The polling step for the loops below. It suspends for a millisecond rather than blocking, so the
// pool's threads stay free for the deliveries being waited for.
asio::awaitable<void> pause()
{
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
}

// Plays the link to the viewer: records every frame it is given and finishes each send only
// when the test says so (or at once, for a fast link). Its state lives on its own strand.
class FakeLink : public std::enable_shared_from_this<FakeLink> {
public:
    FakeLink(asio::any_io_executor executor, bool completesAtOnce)
        : strand_(asio::make_strand(executor))
        , completesAtOnce_(completesAtOnce)
    {
    }

    // The returned function keeps the link alive through shared_from_this, so the link must
    // already be owned by a shared_ptr when this is called, and it lives at least as long as the
    // sender that stores the function.
    FrameSender::Send send()
    {
        return [link = shared_from_this()](std::string peer, StreamFrame frame) {
            return link->transmit(std::move(peer), std::move(frame));
        };
    }

    // Waits for the next send to start, then lets it succeed or fail.
    asio::awaitable<void> complete(bool succeeds)
    {
        // A delivery may start on another thread some time after push, so the loop waits until a
        // gate is queued; release would otherwise take the front of an empty deque. Counting and
        // releasing are two separate visits to the strand, so only one coroutine at a time may
        // call complete.
        while (co_await pendingCount() == 0)
            co_await pause();
        asio::awaitable<void> completing = Platform::onStrand(strand_, release(succeeds));
        co_await std::move(completing);
    }

    asio::awaitable<std::size_t> pendingCount()
    {
        asio::awaitable<std::size_t> counting = Platform::onStrand(strand_, countPending());
        co_return co_await std::move(counting);
    }

    // What the sender passed to the link so far, summarised: "F<n>" for a format frame whose
    // first parameter set ends in n, "K<pts>" and "D<pts>" for key and delta frames.
    asio::awaitable<std::vector<std::string>> sent()
    {
        // The copy is made on the strand because arrive may be appending at that moment; the
        // summary is then built from the private copy.
        asio::awaitable<std::vector<StreamFrame>> copying = Platform::onStrand(strand_, copyFrames());
        const std::vector<StreamFrame> frames = co_await std::move(copying);
        std::vector<std::string> summary;
        for (const auto& frame : frames) {
            if (const auto* format = std::get_if<StreamFrame::VideoFormat>(&frame.value)) {
                // unit(true, 4) has the first parameter set {0x67, 4}, so its format frame becomes
                // "F4". A format without parameter sets makes at(0) throw, which fails the test.
                summary.push_back("F" + std::to_string(format->parameterSets.at(0).back()));
            } else {
                // Anything that is neither a format nor a video frame makes std::get throw, so an
                // unexpected kind of frame cannot pass unnoticed.
                const auto& video = std::get<StreamFrame::VideoFrame>(frame.value);
                summary.push_back((video.keyframe ? "K" : "D") + std::to_string(video.ptsMicros));
            }
        }
        co_return summary;
    }

    asio::awaitable<std::vector<StreamFrame>> frames()
    {
        asio::awaitable<std::vector<StreamFrame>> copying = Platform::onStrand(strand_, copyFrames());
        co_return co_await std::move(copying);
    }

private:
    using Gate = asio::experimental::channel<void(boost::system::error_code, bool)>;

    asio::awaitable<void> transmit(std::string peer, StreamFrame frame)
    {
        // The link's state is touched only inside arrive. The result comes back as a bool and is
        // turned into an exception here, which is how the sender learns that a send failed.
        asio::awaitable<bool> arriving = Platform::onStrand(strand_, arrive(std::move(peer), std::move(frame)));
        const bool delivered = co_await std::move(arriving);
        if (!delivered)
            throw std::runtime_error("The peer is not reachable.");
    }

    asio::awaitable<bool> arrive(std::string peer, StreamFrame frame)
    {
        EXPECT_EQ(peer, "phone-1");
        // Recorded before the outcome is known, so a send that later fails is still listed: the
        // failed D1 of the idle link test appears in its expected list.
        frames_.push_back(std::move(frame));
        if (completesAtOnce_)
            co_return true;
        // One gate for each send. With room for one value, try_send can leave its result even when
        // no receiver is waiting yet.
        auto gate = std::make_shared<Gate>(strand_, 1);
        pending_.push_back(gate);
        // The wait suspends this coroutine and gives up the strand, so countPending and release
        // can run meanwhile. An error on the channel counts as a failed send.
        auto [error, succeeds] = co_await gate->async_receive(Platform::noThrow);
        co_return !error && succeeds;
    }

    asio::awaitable<void> release(bool succeeds)
    {
        // Finishes the oldest send and needs at least one pending. The gate leaves the queue at
        // once, so the next complete waits for a new send instead of finding this one again.
        auto gate = pending_.front();
        pending_.pop_front();
        gate->try_send(boost::system::error_code{}, succeeds);
        co_return;
    }

    asio::awaitable<std::size_t> countPending() { co_return pending_.size(); }
    asio::awaitable<std::vector<StreamFrame>> copyFrames() { co_return frames_; }

    // Guards frames_ and pending_: after construction they are read and changed only by coroutines
    // that run on this strand.
    Platform::Strand strand_;
    bool completesAtOnce_;
    std::vector<StreamFrame> frames_;
    std::deque<std::shared_ptr<Gate>> pending_;
};

// A unit as the encoder makes it; a keyframe's parameter sets end in its time, so the format
// frame shows which unit it belongs to.
H264Encoder::Output unit(bool keyframe, std::uint64_t pts)
{
    // Delta and key units carry the same five bytes; the tests tell them apart by the keyframe
    // flag and the time alone.
    H264Encoder::Output output{keyframe, pts, {0, 0, 0, 1, 0x65}, std::nullopt};
    if (keyframe) {
        // Only the low eight bits survive, so a time of 261 gives the tag 5. The tests that
        // compare "F" entries keep their hand-made times far below 256.
        const auto tag = static_cast<std::uint8_t>(pts);
        output.parameterSets = std::vector<std::vector<std::uint8_t>>{{0x67, tag}, {0x68, tag}};
    }
    return output;
}

// A real encoder whose keyframe flag the sender sets; encoding a frame shows whether a
// keyframe was asked for since the last one.
class KeyframeProbe {
public:
    // The encoder's callback writes into this object through its this pointer, so a probe has to
    // stay where it was built for as long as its encoder lives.
    KeyframeProbe()
        : pattern_(streamWidth, streamHeight)
        , encoder_(std::make_shared<H264Encoder>(streamWidth, streamHeight, 30, std::nullopt, 0.5,
              [this](H264Encoder::Output output) { lastWasKeyframe_ = output.keyframe; }))
    {
        wasRequested(); // The first frame is always a keyframe.
    }

    // Each call encodes one frame and thereby uses up a pending request, so a true result speaks
    // only for the time since the previous call. The flag is read straight after encode, which
    // relies on the output having been handed over by then.
    bool wasRequested()
    {
        const auto pixels = pattern_.frame(frameIndex_);
        // The last value is the row length in bytes: 64 pixels of 4 bytes make 256.
        encoder_->encode(H264Encoder::Frame{pixels, streamWidth, streamHeight, streamWidth * 4},
            std::chrono::steady_clock::time_point(frameIndex_ * 1ms));
        ++frameIndex_;
        return lastWasKeyframe_;
    }

    // Handing out a weak pointer leaves the probe as the owner, so destroying the probe also ends
    // its encoder.
    std::weak_ptr<H264Encoder> encoder() const { return encoder_; }

private:
    TestSupport::MovingPattern pattern_;
    int frameIndex_ = 0;
    bool lastWasKeyframe_ = false;
    // Declared last so that the flag its callback writes to is initialised before the encoder
    // exists and is still there while the encoder is destroyed.
    std::shared_ptr<H264Encoder> encoder_;
};

// Returns once no delivery task holds the sender any more (`holders` other references remain).
asio::awaitable<void> untilIdle(const std::shared_ptr<FrameSender>& sender, long holders = 1)
{
    // The count may change on another thread between two reads, so it is read afresh each round. A
    // caller must count every reference it keeps alive itself, or the loop never ends.
    while (sender.use_count() > holders)
        co_await pause();
}

// The peer name must match the one FakeLink::arrive expects.
std::shared_ptr<FrameSender> makeSender(asio::any_io_executor executor, const std::shared_ptr<FakeLink>& link)
{
    return FrameSender::create(executor, "phone-1", streamId, streamWidth, streamHeight, link->send());
}

// Runs the body on four threads, so that pushes and deliveries can really overlap. The inner
// lambda only refers to body, which lives until runOnThreads returns.
template <typename Body>
void onThreads(Body body)
{
    TestSupport::runOnThreads(
        4, [&body](asio::any_io_executor executor) { return body(executor); }, std::chrono::seconds(20));
}

} // namespace

TEST(FrameSender, FastLinkDeliversEveryUnitInOrderWithFormatBeforeKeyframe)
{
    onThreads([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto link = std::make_shared<FakeLink>(executor, true);
        auto sender = makeSender(executor, link);
        std::vector<H264Encoder::Output> produced;
        auto encoder = std::make_shared<H264Encoder>(streamWidth, streamHeight, 30, std::nullopt, 0.5,
            [sender, &produced](H264Encoder::Output output) {
                // A copy is kept before the unit is moved into the sender, because the parameter
                // sets of a real encoder are not known in advance and the expected list is built
                // from them.
                produced.push_back(output);
                sender->push(std::move(output));
            });
        sender->setEncoder(encoder);
        TestSupport::MovingPattern pattern(streamWidth, streamHeight);
        for (int index = 0; index < 6; ++index) {
            // Forces the fourth unit to be a keyframe; its time is 3 * 33000 = 99000, hence
            // "K99000" below.
            if (index == 3)
                encoder->forceKeyframe();
            const auto pixels = pattern.frame(index);
            encoder->encode(H264Encoder::Frame{pixels, streamWidth, streamHeight, streamWidth * 4},
                std::chrono::steady_clock::time_point(index * 33'000us));
            // Two references remain here: the local one and the copy captured by the encoder's
            // callback. Waiting after each unit means no unit meets a send in progress, so nothing
            // has a reason to be dropped.
            co_await untilIdle(sender, 2);
        }
        // Destroys the callback together with its reference to the sender, which lets the next
        // wait use the default of one holder.
        encoder.reset();
        co_await untilIdle(sender);

        // Six units and one format for each of the two keyframes make eight frames.
        EXPECT_THAT(co_await link->sent(),
            testing::ElementsAre("F" + std::to_string(produced[0].parameterSets->at(0).back()), "K0", "D33000",
                "D66000", "F" + std::to_string(produced[3].parameterSets->at(0).back()), "K99000", "D132000",
                "D165000"));
        const auto frames = co_await link->frames();
        EXPECT_EQ(frames.size(), 8u);
        // EXPECT_EQ does not stop the test, so the indexing below needs its own check.
        if (frames.size() == 8) {
            StreamFrame::VideoFormat format{streamId, streamWidth, streamHeight, {}};
            for (const auto& set : *produced[0].parameterSets)
                format.parameterSets.emplace_back(set);
            EXPECT_EQ(frames[0], StreamFrame{format});
            // The first format takes index 0 and K0 takes index 1, so the second unit produced is
            // found at index 2.
            EXPECT_EQ(frames[2],
                (StreamFrame{StreamFrame::VideoFrame{streamId, false, 33'000, Foundation::Bytes(produced[1].data)}}));
        }
    });
}

TEST(FrameSender, SlowLinkDropsDeltaFramesAndSendsOnlyTheLatestKeyframe)
{
    onThreads([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto link = std::make_shared<FakeLink>(executor, false);
        auto sender = makeSender(executor, link);
        KeyframeProbe probe;
        sender->setEncoder(probe.encoder());

        // A keyframe with parameter sets takes two sends, its format and then its picture, and so
        // needs two calls of complete.
        sender->push(unit(true, 1));
        co_await link->complete(true); // K1's format; its frame is now in flight.
        // D2 arrives while K1 is being sent, so it is dropped and the encoder is asked for a
        // keyframe.
        sender->push(unit(false, 2));
        EXPECT_TRUE(probe.wasRequested()) << "after D2";
        sender->push(unit(false, 3));
        EXPECT_TRUE(probe.wasRequested()) << "after D3";
        // A waiting keyframe already gives the viewer a fresh start, so queuing it asks for
        // nothing more.
        sender->push(unit(true, 4));
        EXPECT_FALSE(probe.wasRequested()) << "after queuing K4";
        co_await link->complete(true); // K1
        co_await link->complete(true); // K4's format
        sender->push(unit(false, 5));
        EXPECT_TRUE(probe.wasRequested()) << "after D5 during K4's send";
        co_await link->complete(true); // K4
        co_await untilIdle(sender);
        // The link is idle now, but D6 builds on D5, which never left. It is dropped too, and only
        // K7 ends the gap.
        sender->push(unit(false, 6));
        EXPECT_TRUE(probe.wasRequested()) << "D6 still waits for a keyframe";
        sender->push(unit(true, 7));
        co_await link->complete(true);
        co_await link->complete(true);
        co_await untilIdle(sender);
        // D8 directly follows K7, which was delivered, so it goes out without a new request.
        sender->push(unit(false, 8));
        EXPECT_FALSE(probe.wasRequested()) << "after D8 on an idle link";
        co_await link->complete(true);
        co_await untilIdle(sender);

        EXPECT_THAT(co_await link->sent(), testing::ElementsAre("F1", "K1", "F4", "K4", "F7", "K7", "D8"));
    });
}

TEST(FrameSender, TwoKeyframesDuringOneSendLeaveOnlyTheLater)
{
    onThreads([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto link = std::make_shared<FakeLink>(executor, false);
        auto sender = makeSender(executor, link);
        sender->push(unit(true, 1));
        co_await link->complete(true);
        sender->push(unit(true, 2));
        sender->push(unit(true, 3));
        // Three sends remain: K1's picture, then K3's format and picture. K2 was replaced while it
        // waited.
        for (int send = 0; send < 3; ++send)
            co_await link->complete(true);
        co_await untilIdle(sender);

        EXPECT_THAT(co_await link->sent(), testing::ElementsAre("F1", "K1", "F3", "K3"));
    });
}

TEST(FrameSender, KeyframeWithoutParameterSetsGoesAsVideoFrameAlone)
{
    onThreads([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto link = std::make_shared<FakeLink>(executor, true);
        auto sender = makeSender(executor, link);
        // Covers both ways of having no parameter sets: an empty list here and no list at all
        // below. Neither may produce a format frame.
        auto withEmptyList = unit(true, 1);
        withEmptyList.parameterSets->clear();
        sender->push(withEmptyList);
        co_await untilIdle(sender);
        auto withoutList = unit(true, 2);
        withoutList.parameterSets.reset();
        sender->push(withoutList);
        co_await untilIdle(sender);

        EXPECT_THAT(co_await link->sent(), testing::ElementsAre("K1", "K2"));
    });
}

TEST(FrameSender, FailedFormatSkipsItsFrameAndTheQueuedKeyframeStillGoes)
{
    onThreads([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto link = std::make_shared<FakeLink>(executor, false);
        auto sender = makeSender(executor, link);
        KeyframeProbe probe;
        sender->setEncoder(probe.encoder());

        sender->push(unit(true, 1));
        // K1's format is still held by its gate, so K2 is queued rather than sent.
        sender->push(unit(true, 2));
        co_await link->complete(false); // K1's format
        // This waits for K2's format to start, which happens only after the failure has been dealt
        // with, so the probe below cannot look too early.
        co_await link->complete(true); // K2's format
        EXPECT_TRUE(probe.wasRequested()) << "after the failed send";
        co_await link->complete(true); // K2
        co_await untilIdle(sender);

        EXPECT_THAT(co_await link->sent(), testing::ElementsAre("F1", "F2", "K2"));
    });
}

TEST(FrameSender, FailedFrameOnAnIdleLinkWaitsForTheNextKeyframe)
{
    onThreads([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto link = std::make_shared<FakeLink>(executor, false);
        auto sender = makeSender(executor, link);
        KeyframeProbe probe;
        sender->setEncoder(probe.encoder());

        // A new sender lets a delta frame through without a keyframe before it; only the failure
        // makes the sender wait for one.
        sender->push(unit(false, 1));
        co_await link->complete(false);
        co_await untilIdle(sender);
        EXPECT_TRUE(probe.wasRequested());
        sender->push(unit(false, 2));
        EXPECT_TRUE(probe.wasRequested()) << "D2 is dropped and renews the request";
        sender->push(unit(true, 3));
        co_await link->complete(true);
        co_await link->complete(true);
        co_await untilIdle(sender);

        EXPECT_THAT(co_await link->sent(), testing::ElementsAre("D1", "F3", "K3"));
    });
}

TEST(FrameSender, SenderWhoseEncoderIsGoneDropsQuietly)
{
    onThreads([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto link = std::make_shared<FakeLink>(executor, false);
        auto sender = makeSender(executor, link);
        {
            // The probe ends with this block and takes its encoder along, so the sender is left
            // with a pointer that no longer leads anywhere.
            KeyframeProbe probe;
            sender->setEncoder(probe.encoder());
        }
        sender->push(unit(true, 1));
        sender->push(unit(false, 2));
        sender->push(unit(false, 3));
        co_await link->complete(true);
        // K1's picture fails, so the sender needs a keyframe but has no encoder to ask. D4 is
        // dropped and K5 starts the stream again.
        co_await link->complete(false);
        co_await untilIdle(sender);
        sender->push(unit(false, 4));
        sender->push(unit(true, 5));
        co_await link->complete(true);
        co_await link->complete(true);
        co_await untilIdle(sender);

        EXPECT_THAT(co_await link->sent(), testing::ElementsAre("F1", "K1", "F5", "K5"));
    });
}

TEST(FrameSender, DeltaFrameDuringASendAlsoDropsTheQueuedKeyframe)
{
    onThreads([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto link = std::make_shared<FakeLink>(executor, false);
        auto sender = makeSender(executor, link);
        sender->push(unit(true, 1));
        sender->push(unit(true, 2));
        // K2 is still waiting behind K1 when D3 arrives, and both are dropped. Only K1's two sends
        // are released below; if K2 were sent as well, its gate would stay shut and untilIdle
        // would not return.
        sender->push(unit(false, 3));
        co_await link->complete(true);
        co_await link->complete(true);
        co_await untilIdle(sender);

        EXPECT_THAT(co_await link->sent(), testing::ElementsAre("F1", "K1"));
    });
}

// Units pushed from the test's thread while deliveries finish on the others: whatever is
// dropped, every delta frame that leaves directly follows the unit it refers to.
TEST(FrameSender, NoDeltaFrameLeavesWithoutItsPredecessor)
{
    onThreads([](asio::any_io_executor executor) -> asio::awaitable<void> {
        auto link = std::make_shared<FakeLink>(executor, true);
        auto sender = makeSender(executor, link);
        // Times 1, 11, 21 and so on up to 2991 are keyframes, each followed by nine delta frames.
        // Nothing waits between pushes, so which units are dropped differs from run to run, and
        // the test checks a rule instead of a fixed list.
        for (std::uint64_t pts = 1; pts <= 3000; ++pts)
            sender->push(unit(pts % 10 == 1, pts));
        co_await untilIdle(sender);

        std::uint64_t previous = 0;
        for (const auto& frame : co_await link->frames()) {
            const auto* video = std::get_if<StreamFrame::VideoFrame>(&frame.value);
            if (!video)
                continue;
            EXPECT_GT(video->ptsMicros, previous);
            // If D13 is dropped after D12, then D14 may not leave, since 14 is not 12 + 1; the
            // next unit allowed is a keyframe such as K21.
            if (!video->keyframe) {
                EXPECT_EQ(video->ptsMicros, previous + 1);
            }
            previous = video->ptsMicros;
        }
        // Without this the loop would also pass if no video frame had been sent at all.
        EXPECT_GT(previous, 0u);
    });
}

} // namespace FrameSenderTests
