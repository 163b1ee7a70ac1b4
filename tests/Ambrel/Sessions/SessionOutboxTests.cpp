/*
 * Checks how the outbox queues session values and what it merges once its value count or byte
 * budget is used up. Small builders make the values, each test pushes a sequence of them, and the
 * outbox is then drained into one text line per value, so that a single comparison covers content
 * and order. Draining removes what it reads, so a test has to look at size or weight before it
 * drains.
 */
#include "Ambrel/Sessions/SessionOutbox.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <string>
#include <variant>
#include <vector>

namespace {

using AmbrelProtocol::AlertContent;
using AmbrelProtocol::PushHint;
using AmbrelProtocol::TimelineOp;
using Ambrel::Sessions::SessionOutbox;
using Ambrel::Sessions::SessionOutput;

SessionOutput append(const std::string& sessionId, std::int64_t rev)
{
    return {SessionOutput::Ops{sessionId, "p", {TimelineOp{TimelineOp::AppendText{"msg", rev, "x"}}}}};
}

SessionOutput appendOf(const std::string& sessionId, std::int64_t rev, std::size_t bytes)
{
    // Parentheses ask for that many copies of 'x'; braces would be read as a list of characters.
    return {SessionOutput::Ops{sessionId, "p", {TimelineOp{TimelineOp::AppendText{"msg", rev, std::string(bytes, 'x')}}}}};
}

SessionOutput changed(const std::string& sessionId)
{
    return {SessionOutput::Changed{sessionId}};
}

SessionOutput finished(const std::string& sessionId, const std::string& body)
{
    return {SessionOutput::Finished{sessionId, "p", AlertContent{"Done", body, sessionId, {}, {}, {}}}};
}

SessionOutput decision(const std::string& sessionId, const std::string& approvalId)
{
    return {SessionOutput::Decision{
        sessionId, "p", AlertContent{"Approve", "Run?", sessionId, approvalId, {}, {}}, PushHint::Category::Approval}};
}

// One line per value: its case, session and what tells it apart.
std::string describe(const SessionOutput& output)
{
    // Only the first operation's revision is shown, so the list must not be empty; the builders
    // above put exactly one in it.
    if (const auto* ops = std::get_if<SessionOutput::Ops>(&output.value))
        return "ops " + ops->sessionId + " " + std::to_string(ops->ops.front().rev());
    if (const auto* resync = std::get_if<SessionOutput::Resync>(&output.value))
        return "resync " + resync->sessionId + " after " + std::to_string(resync->afterRev);
    if (const auto* done = std::get_if<SessionOutput::Finished>(&output.value))
        return "finished " + done->sessionId + " " + done->alert.body;
    if (const auto* asked = std::get_if<SessionOutput::Decision>(&output.value))
        return "decision " + asked->sessionId + " " + asked->alert.approvalId.value_or("");
    // Whatever matched no case above ends up here and is printed as a change.
    return "changed " + output.sessionId();
}

std::vector<std::string> drain(SessionOutbox& outbox)
{
    std::vector<std::string> lines;
    while (auto output = outbox.tryPop())
        lines.push_back(describe(*output));
    return lines;
}

} // namespace

TEST(SessionOutbox, KeepsEveryValueInOrderWithinItsCapacity)
{
    // The context is never run, so push and tryPop have to do their work within the call itself.
    asio::io_context context;
    SessionOutbox outbox(context.get_executor(), 8);
    for (const auto& output : {append("a", 1), changed("a"), changed("a"), finished("a", "one"), finished("a", "two")})
        outbox.push(output);
    EXPECT_EQ(drain(outbox),
        (std::vector<std::string>{"ops a 1", "changed a", "changed a", "finished a one", "finished a two"}));
}

// Past the capacity a session's operations become one resync, later ones folded into it while
// it waits; a change is dropped beside a waiting one, a finished turn replaces the waiting one,
// and decisions all stay. Another session's values keep their own order.
TEST(SessionOutbox, PastItsCapacityCoalescesWhatWaitsPerSessionAndKeepsDecisions)
{
    asio::io_context context;
    SessionOutbox outbox(context.get_executor(), 3);
    for (const auto& output : {append("a", 1), changed("a"), finished("a", "one"),
             // Full from here.
             append("a", 2), append("a", 3), changed("a"), finished("a", "two"), decision("a", "d1"), decision("a", "d2"),
             append("b", 7), append("b", 8), changed("b"), changed("b")})
        outbox.push(output);
    // The capacity of 3 is no hard limit on the size. Of 13 values pushed, five add no entry:
    // append a 3, the second changed a, finished two, append b 8 and the second changed b.
    EXPECT_EQ(outbox.size(), 8u);
    // "finished a two" stands third because it takes the place of "finished a one". A resync names
    // the revision before the first operation it absorbs: 2 gives "after 1", and 7 gives "after
    // 6".
    const std::vector<std::string> expected{"ops a 1", "changed a", "finished a two", "resync a after 1", "decision a d1",
        "decision a d2", "resync b after 6", "changed b"};
    EXPECT_EQ(drain(outbox), expected);

    // With room again, operations behind a waiting resync still join it.
    for (const auto& output : {append("c", 1), append("c", 2), append("c", 3), append("c", 4)})
        outbox.push(output);
    ASSERT_EQ(drain(outbox), (std::vector<std::string>{"ops c 1", "ops c 2", "ops c 3", "resync c after 3"}));
    // The drain took the resync away as well, so 5 and 6 have nothing to fold into and arrive as
    // plain operations.
    outbox.push(append("c", 5));
    outbox.push(append("c", 6));
    EXPECT_EQ(drain(outbox), (std::vector<std::string>{"ops c 5", "ops c 6"}));
}

// Past its bytes the same rules hold for large operations, while small values still come in;
// what waits never weighs more than the bytes.
TEST(SessionOutbox, PastItsBytesCoalescesLargeOperationsAndKeepsTheRest)
{
    const std::size_t weight = SessionOutbox::weightOf(appendOf("a", 1, 10000));
    EXPECT_GT(weight, 10000u);
    // Decisions weigh nothing, so they can be queued even when the byte budget is spent.
    EXPECT_EQ(SessionOutbox::weightOf(decision("a", "d1")), 0u);
    asio::io_context context;
    // Ten values are pushed against a capacity of 100, so only the byte budget, filled exactly by
    // the first three, can cause merging.
    SessionOutbox outbox(context.get_executor(), 100, 3 * weight);
    for (const auto& output : {appendOf("a", 1, 10000), appendOf("a", 2, 10000), appendOf("a", 3, 10000),
             // Full from here.
             appendOf("a", 4, 10000), appendOf("a", 5, 10000), decision("a", "d1"), changed("a"), changed("a"),
             appendOf("b", 7, 10), appendOf("b", 8, 10000)}) {
        outbox.push(output);
        EXPECT_LE(outbox.bytes(), 3 * weight);
    }
    // Even the 10-byte operation for b finds no room and turns into a resync after 6, which then
    // absorbs revision 8.
    const std::vector<std::string> expected{
        "ops a 1", "ops a 2", "ops a 3", "resync a after 3", "decision a d1", "changed a", "resync b after 6"};
    EXPECT_EQ(drain(outbox), expected);
    EXPECT_EQ(outbox.bytes(), 0u);
}

TEST(SessionOutbox, AClosedOutboxRefusesValuesAndDeliversThoseThatWait)
{
    asio::io_context context;
    SessionOutbox outbox(context.get_executor(), 4);
    EXPECT_TRUE(outbox.push(changed("a")));
    // Closing stops new values only; the one already waiting can still be popped.
    outbox.close();
    EXPECT_FALSE(outbox.push(changed("b")));
    EXPECT_EQ(drain(outbox), std::vector<std::string>{"changed a"});
}
