/*
 * Exercises two in-memory stores for received envelopes: one holds frames until their sender may
 * be released, the other remembers identifiers to refuse repeats. Both take the current time as a
 * plain number of seconds, so the tests step through expiry without sleeping. The replay guard can
 * also keep its message identifiers in a file, where ages follow a wall clock that the tests
 * supply.
 */
#include "AmbrelClient/Peer/HeldEnvelopes.hpp"

#include "AmbrelClient/Peer/EnvelopeReplayGuard.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace HeldEnvelopesTests {

using namespace AmbrelClient;
using AmbrelProtocol::EnvelopeFrame;

namespace {

// Only the body length varies here. The byte limit is measured on it alone: 600 + 400 fits a limit
// of 1000 exactly, with nothing added for the header.
EnvelopeFrame frameOf(std::size_t bytes, std::string id = "e")
{
    EnvelopeFrame frame;
    frame.header.id = std::move(id);
    frame.body.assign(bytes, 1);
    return frame;
}

} // namespace

TEST(HeldEnvelopes, DropsTheNewFrameBeyondEachLimit)
{
    HeldEnvelopeLimits limits;
    limits.framesPerSender = 3;
    limits.frames = 5;
    limits.bytes = 1000;
    limits.senders = 3;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> before; // sender, bytes
        std::pair<std::string, std::size_t> next;
        bool kept;
    };
    // Each refused row breaks a single limit. In "all frames" sender c holds 1 of its 3, but 2 + 2
    // + 1 already makes 5 in total; in "bytes" 600 + 401 is 1001. A sender already present takes
    // no new place, so c is kept when three senders are known.
    const Case cases[] = {
        {"room left", {{"a", 10}}, {"a", 10}, true},
        {"sender full", {{"a", 1}, {"a", 1}, {"a", 1}}, {"a", 1}, false},
        {"all frames", {{"a", 1}, {"a", 1}, {"b", 1}, {"b", 1}, {"c", 1}}, {"c", 1}, false},
        {"bytes", {{"a", 600}}, {"b", 401}, false},
        {"bytes exactly", {{"a", 600}}, {"b", 400}, true},
        {"senders", {{"a", 1}, {"b", 1}, {"c", 1}}, {"d", 1}, false},
        {"known sender when senders are full", {{"a", 1}, {"b", 1}, {"c", 1}}, {"c", 1}, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        HeldEnvelopes held(limits);
        for (const auto& [sender, bytes] : testCase.before)
            ASSERT_TRUE(held.hold(sender, frameOf(bytes), 0));
        EXPECT_EQ(held.hold(testCase.next.first, frameOf(testCase.next.second), 1), testCase.kept);
    }
}

TEST(HeldEnvelopes, ExpiredFramesMakeRoomAndAreNotReleased)
{
    HeldEnvelopeLimits limits;
    limits.frames = 2;
    HeldEnvelopes held(limits);
    ASSERT_TRUE(held.hold("a", frameOf(1, "old"), 0));
    ASSERT_TRUE(held.hold("b", frameOf(1, "young"), 10));
    // At 19.9 "old" still takes one of the two places. At 20 its age reaches the limit and its
    // place is free, while "young", held at 10, stays until 30.
    EXPECT_FALSE(held.hold("c", frameOf(1), 19.9));
    EXPECT_TRUE(held.hold("c", frameOf(1, "c"), 20)); // "old" is 20 s old: gone.
    // "young" is 19.9 s old here and so still released. The predicate turns c down, which leaves
    // its frame held; by 40 that frame is 20 s old and is dropped even though the next predicate
    // accepts everyone.
    const auto released = held.release([](const std::string& sender) { return sender != "c"; }, 29.9);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].header.id, "young");
    EXPECT_EQ(held.frameCount(), 1u);
    EXPECT_TRUE(held.release([](const std::string&) { return true; }, 40).empty());
    EXPECT_EQ(held.senderCount(), 0u);
}

TEST(EnvelopeReplayGuard, RefusesAnIdentifierSeenWithinTheWindow)
{
    EnvelopeReplayGuard::Limits limits;
    limits.windowSeconds = 100;
    limits.capacity = 3;
    EnvelopeReplayGuard guard(limits);
    using Set = EnvelopeReplayGuard::Set;
    EXPECT_TRUE(guard.accept("a", "1", Set::Messages, 0));
    // A refusal does not renew the entry: its age still counts from 0, which is why the same
    // identifier is accepted again at 100.
    EXPECT_FALSE(guard.accept("a", "1", Set::Messages, 99));
    EXPECT_TRUE(guard.accept("b", "1", Set::Messages, 1)); // Another sender.
    EXPECT_TRUE(guard.accept("a", "1", Set::Streams, 2)); // Streams are remembered apart.
    EXPECT_TRUE(guard.accept("a", "1", Set::Messages, 100)); // Forgotten after the window.

    // Streams filling their set push no message identifier out.
    for (int index = 0; index < 10; ++index)
        guard.accept("a", "s" + std::to_string(index), Set::Streams, 101);
    EXPECT_FALSE(guard.accept("a", "1", Set::Messages, 102));
    EXPECT_EQ(guard.size("a", Set::Streams), 3u);

    // At capacity the oldest message identifier makes room.
    guard.accept("a", "2", Set::Messages, 103);
    // The set now holds 1, 2 and 3. Adding 4 pushes out 1, so 1 is accepted at 106 although only 6
    // s have passed since it was last accepted at 100.
    guard.accept("a", "3", Set::Messages, 104);
    guard.accept("a", "4", Set::Messages, 105);
    EXPECT_EQ(guard.size("a", Set::Messages), 3u);
    EXPECT_TRUE(guard.accept("a", "1", Set::Messages, 106));
}

TEST(EnvelopeReplayGuard, AKeptFileRefusesAcrossARestartWithinTheWindow)
{
    TestSupport::TemporaryFolder folder;
    double wall = 1'700'000'000;
    EnvelopeReplayGuard::Limits limits;
    limits.windowSeconds = 100;
    limits.capacity = 3;
    limits.file = folder.path() / "received-envelopes";
    // Captured by reference, so changing `wall` moves the time for the guards made later from the
    // same limits too.
    limits.wallClock = [&wall] { return wall; };
    using Set = EnvelopeReplayGuard::Set;
    {
        EnvelopeReplayGuard guard(limits);
        EXPECT_TRUE(guard.accept("a", "old", Set::Messages, 5));
        EXPECT_TRUE(guard.accept("a", "with space\nand line", Set::Messages, 5));
        wall += 60;
        EXPECT_TRUE(guard.accept("a", "young", Set::Messages, 65));
        EXPECT_TRUE(guard.accept("b", "young", Set::Messages, 65));
        EXPECT_TRUE(guard.accept("a", "stream", Set::Streams, 65));
    }
    // A crash tore the last line.
    std::ofstream(limits.file, std::ios::app) << "1700000059.5 61";

    // A new process, whose monotonic clock starts again: ages come from the wall clock.
    wall += 30;
    // At 90 s after the start "old" is 90 s old and "young" 30 s, both inside the window of 100.
    // The torn last line must not keep the whole lines before it from loading.
    EnvelopeReplayGuard restarted(limits);
    EXPECT_FALSE(restarted.accept("a", "young", Set::Messages, 1));
    EXPECT_FALSE(restarted.accept("b", "young", Set::Messages, 1));
    EXPECT_FALSE(restarted.accept("a", "with space\nand line", Set::Messages, 1));
    EXPECT_TRUE(restarted.accept("a", "stream", Set::Streams, 1)) << "streams end with their process";
    // 100 s after it was accepted, an identifier is forgotten as it is in memory.
    wall += 10;
    EnvelopeReplayGuard later(limits);
    EXPECT_TRUE(later.accept("a", "old", Set::Messages, 1));
    EXPECT_FALSE(later.accept("a", "young", Set::Messages, 1));
}

TEST(EnvelopeReplayGuard, TheKeptFileStaysBounded)
{
    TestSupport::TemporaryFolder folder;
    EnvelopeReplayGuard::Limits limits;
    limits.windowSeconds = 1'000'000;
    limits.capacity = 10;
    limits.file = folder.path() / "received-envelopes";
    limits.wallClock = [] { return 1'700'000'000.0; };
    EnvelopeReplayGuard guard(limits);
    for (int index = 0; index < 5000; ++index)
        EXPECT_TRUE(guard.accept("a", "e" + std::to_string(index), EnvelopeReplayGuard::Set::Messages, index));
    std::ifstream kept(limits.file);
    std::size_t lines = 0;
    for (std::string line; std::getline(kept, line);)
        ++lines;
    // Appending alone would leave 5000 lines, so the file has to be compacted along the way. The
    // newest identifier must survive that, and loading applies the capacity of 10 again.
    EXPECT_LE(lines, 1024u + 1);
    EnvelopeReplayGuard restarted(limits);
    EXPECT_FALSE(restarted.accept("a", "e4999", EnvelopeReplayGuard::Set::Messages, 0));
    EXPECT_EQ(restarted.size("a", EnvelopeReplayGuard::Set::Messages), 10u);
}

} // namespace HeldEnvelopesTests
