/*
 * Checks a bounded store of frames held per sender, and a guard that refuses identifiers it has
 * already seen. Every call takes its time as a plain number of seconds, so ages are chosen exactly
 * and no test sleeps. The guards of several senders share one store object, which may also keep a
 * file; the file tests end one store before building the next on the same path, as a restart
 * would. The wall clock is injected there, separately from the time passed to each accept.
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

// The body length is what the byte limit counts: with a limit of 1000, bodies of 600 and 400 fit
// together, so the identifier in the header adds nothing.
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
    // The limits are small and differ enough that each refused row breaks one of them. In "all
    // frames", five frames from three senders reach the total of 5 while "c" has sent just one of
    // its 3.
    HeldEnvelopeLimits limits;
    limits.framesPerSender = 3;
    limits.frames = 5;
    limits.bytes = 1000;
    limits.senders = 3;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::size_t>> before; // sender, bytes
        std::pair<std::string, std::size_t> next;
        // A refusal is reported by the return value and is not an error.
        bool kept;
    };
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
        // Each row starts from an empty store, so rows cannot use up each other's room.
        HeldEnvelopes held(limits);
        for (const auto& [sender, bytes] : testCase.before)
            ASSERT_TRUE(held.hold(sender, frameOf(bytes), 0));
        // One second after the frames before it, so none of them has expired and a refusal comes
        // from a limit alone.
        EXPECT_EQ(held.hold(testCase.next.first, frameOf(testCase.next.second), 1), testCase.kept);
    }
}

TEST(HeldEnvelopes, ExpiredFramesMakeRoomAndAreNotReleased)
{
    HeldEnvelopeLimits limits;
    // Two frames fill the store, so a third gets in only if an old one has gone.
    limits.frames = 2;
    HeldEnvelopes held(limits);
    ASSERT_TRUE(held.hold("a", frameOf(1, "old"), 0));
    ASSERT_TRUE(held.hold("b", frameOf(1, "young"), 10));
    // At 19.9 "old" still counts and "c" is refused. The boundary at 20 itself belongs to the
    // expired side.
    EXPECT_FALSE(held.hold("c", frameOf(1), 19.9));
    EXPECT_TRUE(held.hold("c", frameOf(1, "c"), 20)); // "old" is 20 s old: gone.
    // At 29.9 "young", held at 10, is 19.9 s old and so still released. The predicate chooses by
    // sender, and the frame of "c" must stay held.
    const auto released = held.release([](const std::string& sender) { return sender != "c"; }, 29.9);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].header.id, "young");
    EXPECT_EQ(held.frameCount(), 1u);
    // The frame of "c" was held at 20, so at 40 it has expired and is dropped even though the
    // predicate lets everyone through. A sender without frames is no longer counted either.
    EXPECT_TRUE(held.release([](const std::string&) { return true; }, 40).empty());
    EXPECT_EQ(held.senderCount(), 0u);
}

TEST(EnvelopeReplayGuard, RefusesAnIdentifierSeenWithinTheWindow)
{
    EnvelopeReplayLimits limits;
    // The window excludes its end: an identifier accepted at 0 is refused at 99 and accepted again
    // at 100.
    limits.windowSeconds = 100;
    limits.capacity = 3;
    const auto store = std::make_shared<EnvelopeReplayStore>(limits);
    EnvelopeReplayGuard guard(store, "a");
    EnvelopeReplayGuard other(store, "b");
    using Set = EnvelopeReplayGuard::Set;
    EXPECT_TRUE(guard.accept("1", Set::Messages, 0));
    EXPECT_FALSE(guard.accept("1", Set::Messages, 99));
    EXPECT_TRUE(other.accept("1", Set::Messages, 1)); // Another sender.
    EXPECT_TRUE(guard.accept("1", Set::Streams, 2)); // Streams are remembered apart.
    EXPECT_TRUE(guard.accept("1", Set::Messages, 100)); // Forgotten after the window.

    // Streams filling their set push no message identifier out.
    for (int index = 0; index < 10; ++index)
        guard.accept("s" + std::to_string(index), Set::Streams, 101);
    // Accepting "1" at 100 began a new window, so at 102 it is 2 s old.
    EXPECT_FALSE(guard.accept("1", Set::Messages, 102));
    EXPECT_EQ(guard.size(Set::Streams), 3u);

    // At capacity the oldest message identifier makes room.
    guard.accept("2", Set::Messages, 103);
    guard.accept("3", Set::Messages, 104);
    guard.accept("4", Set::Messages, 105);
    EXPECT_EQ(guard.size(Set::Messages), 3u);
    // Accepting "4" as a fourth identifier pushed "1" out, so it passes again though just 6 s old:
    // capacity can shorten the window.
    EXPECT_TRUE(guard.accept("1", Set::Messages, 106));
}

TEST(EnvelopeReplayGuard, AKeptFileRefusesAcrossARestartWithinTheWindow)
{
    TestSupport::TemporaryFolder folder;
    double wall = 1'700'000'000;
    EnvelopeReplayLimits limits;
    limits.windowSeconds = 100;
    limits.capacity = 3;
    limits.file = folder.path() / "received-envelopes";
    // Captured by reference, so adding to `wall` moves the time of every store built from these
    // limits.
    limits.wallClock = [&wall] { return wall; };
    using Set = EnvelopeReplayGuard::Set;
    {
        const auto store = std::make_shared<EnvelopeReplayStore>(limits);
        EnvelopeReplayGuard a(store, "a");
        EnvelopeReplayGuard b(store, "b");
        EXPECT_TRUE(a.accept("old", Set::Messages, 5));
        // A space and a line break in an identifier must survive the file, whose entries are read
        // back as lines.
        EXPECT_TRUE(a.accept("with space\nand line", Set::Messages, 5));
        wall += 60;
        EXPECT_TRUE(a.accept("young", Set::Messages, 65));
        EXPECT_TRUE(b.accept("young", Set::Messages, 65));
        EXPECT_TRUE(a.accept("stream", Set::Streams, 65));
    }
    // A crash tore the last line.
    std::ofstream(limits.file, std::ios::app) << "1700000059.5 61";

    // A new process, whose monotonic clock starts again: ages come from the wall clock.
    wall += 30;
    {
        // The wall clock is now 90 s past the start: "young" is 30 s old and the identifier with
        // the space 90 s, both inside the window of 100. The torn line must not cost the whole
        // ones before it.
        const auto restarted = std::make_shared<EnvelopeReplayStore>(limits);
        EnvelopeReplayGuard a(restarted, "a");
        EnvelopeReplayGuard b(restarted, "b");
        EXPECT_FALSE(a.accept("young", Set::Messages, 1));
        EXPECT_FALSE(b.accept("young", Set::Messages, 1));
        EXPECT_FALSE(a.accept("with space\nand line", Set::Messages, 1));
        EXPECT_TRUE(a.accept("stream", Set::Streams, 1)) << "streams end with their process";
    }
    // 100 s after it was accepted, an identifier is forgotten as it is in memory.
    wall += 10;
    // Now 100 s past the start, "old" is exactly at the window's end while "young" is 40 s old.
    const auto later = std::make_shared<EnvelopeReplayStore>(limits);
    EnvelopeReplayGuard a(later, "a");
    EXPECT_TRUE(a.accept("old", Set::Messages, 1));
    EXPECT_FALSE(a.accept("young", Set::Messages, 1));
}

// One sender's guard may end and come back, and the file's rewrites, which the others' accepts
// start, keep what each sender sent.
TEST(EnvelopeReplayGuard, TheSharedFileKeepsEverySendersIdentifiers)
{
    TestSupport::TemporaryFolder folder;
    EnvelopeReplayLimits limits;
    // Far longer than the 5000 s the test spans, so no identifier leaves by age.
    limits.windowSeconds = 1'000'000;
    limits.capacity = 10;
    limits.file = folder.path() / "received-envelopes";
    limits.wallClock = [] { return 1'700'000'000.0; };
    using Set = EnvelopeReplayGuard::Set;
    {
        const auto store = std::make_shared<EnvelopeReplayStore>(limits);
        auto gone = std::make_unique<EnvelopeReplayGuard>(store, "gone");
        EXPECT_TRUE(gone->accept("g", Set::Messages, 0));
        // The guard ends while its store lives on, and the accepts below then make the file grow.
        gone.reset();
        EnvelopeReplayGuard busy(store, "busy");
        for (int index = 0; index < 5000; ++index)
            EXPECT_TRUE(busy.accept("e" + std::to_string(index), Set::Messages, index));
        EnvelopeReplayGuard back(store, "gone");
        EXPECT_FALSE(back.accept("g", Set::Messages, 5000)) << "a guard that ends leaves its identifiers kept";
    }
    std::ifstream kept(limits.file);
    std::size_t lines = 0;
    for (std::string line; std::getline(kept, line);)
        ++lines;
    // Appending alone would leave 5001 lines, so this bound shows that the file was rewritten
    // along the way.
    EXPECT_LE(lines, 1024u + 1);
    const auto restarted = std::make_shared<EnvelopeReplayStore>(limits);
    EnvelopeReplayGuard busy(restarted, "busy");
    EnvelopeReplayGuard gone(restarted, "gone");
    EXPECT_FALSE(busy.accept("e4999", Set::Messages, 0));
    // Of the 5000 identifiers the newest 10 remain, as the capacity asks. The one of "gone" is
    // counted apart, so the busy sender cannot push it out.
    EXPECT_EQ(busy.size(Set::Messages), 10u);
    EXPECT_FALSE(gone.accept("g", Set::Messages, 0));
}

} // namespace HeldEnvelopesTests
