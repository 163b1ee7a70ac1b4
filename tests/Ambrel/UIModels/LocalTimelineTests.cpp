/*
 * Drives a timeline through its two inputs, whole snapshots and streamed operations, and checks
 * the items, their order, the newest revision and the change reported back. Small builders make
 * items and operations, so that each test shows only identifiers, revisions and texts. The newest
 * revision is the state that ties the inputs together: a snapshot sets it, and an operation at or
 * below it is skipped. While a load runs, operations show at once and are also kept, to be
 * replayed over the snapshot that ends the load.
 */
#include "Ambrel/UIModels/Chat/LocalTimeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ambrel::UI;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TimelineOp;

namespace {

TimelineItem agent(std::string id, std::int64_t rev, std::string text = "")
{
    return TimelineItem{std::move(id), rev, std::nullopt, {}, TimelineBody{TimelineBody::Agent{std::move(text)}}};
}

TimelineItem user(std::string id, std::int64_t rev, std::string text = "hi")
{
    return TimelineItem{std::move(id), rev, std::nullopt, {}, TimelineBody{TimelineBody::User{std::move(text), {}, {}}}};
}

TimelineItem tool(std::string id, std::int64_t rev)
{
    AmbrelProtocol::ToolCallItem call;
    call.title = "Read";
    return TimelineItem{std::move(id), rev, std::nullopt, {}, TimelineBody{TimelineBody::Tool{call}}};
}

TimelineOp upsert(TimelineItem item) { return TimelineOp{TimelineOp::Upsert{std::move(item)}}; }
TimelineOp append(std::string id, std::int64_t rev, std::string text)
{
    return TimelineOp{TimelineOp::AppendText{std::move(id), rev, std::move(text)}};
}

// A tool call carries no text of this kind and gives an empty string, which is what the append
// test expects for it.
std::string textOf(const TimelineItem& item)
{
    if (const auto* reply = std::get_if<TimelineBody::Agent>(&item.body.value))
        return reply->text;
    if (const auto* thought = std::get_if<TimelineBody::Thought>(&item.body.value))
        return thought->text;
    if (const auto* user = std::get_if<TimelineBody::User>(&item.body.value))
        return user->text;
    return {};
}

std::vector<std::string> idsOf(const LocalTimeline& timeline)
{
    std::vector<std::string> ids;
    for (const auto& item : timeline.items())
        ids.push_back(item.id);
    return ids;
}

} // namespace

TEST(LocalTimeline, AppliesOnlyOperationsAboveTheNewestRevision)
{
    LocalTimeline timeline;
    EXPECT_TRUE(timeline.replace({user("u", 10), agent("a", 40, "x")}).reset);
    ASSERT_EQ(timeline.lastRev(), 40);

    // The snapshot leaves the newest revision at 40. The upsert at 40 is not above it and is
    // skipped; the one at 41 applies. The append at 45 finds no item, yet still moves the newest
    // revision to 45. So the append at 44 is skipped, although its own item is only at 41.
    auto change = timeline.apply({
        upsert(agent("a", 40, "stale")),
        upsert(agent("a", 41, "new")),
        append("unknown", 45, "lost"),
        append("a", 44, " late"),
    });

    EXPECT_EQ(change.ids, std::vector<std::string>{"a"});
    EXPECT_FALSE(change.reset);
    EXPECT_EQ(textOf(*timeline.item("a")), "new");
    EXPECT_EQ(timeline.item("a")->rev, 41);
    EXPECT_EQ(timeline.lastRev(), 45);
    EXPECT_EQ(idsOf(timeline), (std::vector<std::string>{"u", "a"}));
}

TEST(LocalTimeline, AppendsGrowOnlyRepliesAndThoughts)
{
    struct Case {
        const char* name;
        TimelineItem item;
        std::string text; // after appending "!"
        bool changed;
    };
    TimelineItem thought{"t", 3, std::nullopt, {}, TimelineBody{TimelineBody::Thought{"hm"}}};
    // All items share the identifier "t" and revision 3, so only the kind of body decides whether
    // the append at revision 9 takes hold.
    const Case cases[] = {
        {"agent", agent("t", 3, "ok"), "ok!", true},
        {"thought", thought, "hm!", true},
        {"user", user("t", 3, "hi"), "hi", false},
        {"tool", tool("t", 3), "", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        LocalTimeline timeline;
        timeline.replace({testCase.item});
        auto change = timeline.apply({append("t", 9, "!")});
        EXPECT_EQ(change.ids.size(), testCase.changed ? 1u : 0u);
        // An append leaves the item's own revision alone. Only the timeline's newest revision
        // moves to 9, even where the text did not change.
        EXPECT_EQ(timeline.item("t")->rev, 3);
        EXPECT_EQ(timeline.lastRev(), 9);
        EXPECT_EQ(textOf(*timeline.item("t")), testCase.text);
    }
}

TEST(LocalTimeline, KeepsOrderOfSnapshotThenArrival)
{
    LocalTimeline timeline;
    auto emptySnapshot = timeline.replace({});
    EXPECT_TRUE(emptySnapshot.isEmpty());
    EXPECT_EQ(timeline.lastRev(), 0);

    // The second upsert of "b" replaces the item where it stands instead of moving it to the end.
    // The append at 12 raises the newest revision past 11, so "c" comes too late and is never
    // added.
    auto change = timeline.apply({upsert(user("b", 1)), upsert(agent("a", 2)), upsert(user("b", 3, "edited")),
        append("a", 12, "x"), upsert(user("c", 11))});

    EXPECT_EQ(idsOf(timeline), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(textOf(*timeline.item("b")), "edited");
    // "b" was touched twice but is reported once, in the order of first change.
    EXPECT_EQ(change.ids, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(timeline.lastRev(), 12);
}

TEST(LocalTimeline, AnEqualSnapshotReportsNothing)
{
    LocalTimeline timeline;
    std::vector<TimelineItem> snapshot{user("u", 1), agent("a", 2, "x")};
    // The first snapshot differs from the empty timeline and reports a reset. The same one again
    // changes nothing, so there is nothing to redraw.
    EXPECT_TRUE(timeline.replace(snapshot).reset);
    EXPECT_TRUE(timeline.replace(snapshot).isEmpty());
    // Of two items with one identifier, operations reach the later one.
    timeline.replace({agent("d", 1, "first"), agent("d", 2, "second")});
    timeline.apply({append("d", 3, "!")});
    EXPECT_EQ(textOf(timeline.items()[0]), "first");
    EXPECT_EQ(textOf(timeline.items()[1]), "second!");
}

TEST(LocalTimeline, OperationsDuringALoadSurviveIt)
{
    LocalTimeline timeline;
    timeline.replace({user("u", 1)});
    timeline.beginLoad();
    // Applied at once to what shows; the snapshot read meanwhile already holds rev 5.
    timeline.apply({upsert(agent("a", 5, "in snapshot")), append("a", 6, " streamed"), upsert(user("v", 7))});
    EXPECT_EQ(idsOf(timeline), (std::vector<std::string>{"u", "a", "v"}));

    // The snapshot's newest revision is 5, so of the kept operations the upsert at 5 is skipped,
    // while the append at 6 and the upsert at 7 are replayed. Without the replay, " streamed" and
    // "v" would vanish when the older snapshot replaces what shows.
    auto change = timeline.finishLoad({user("u", 1), agent("a", 5, "in snapshot")});

    EXPECT_TRUE(change.reset);
    EXPECT_FALSE(timeline.isLoading());
    EXPECT_EQ(idsOf(timeline), (std::vector<std::string>{"u", "a", "v"}));
    EXPECT_EQ(textOf(*timeline.item("a")), "in snapshot streamed");
    EXPECT_EQ(timeline.lastRev(), 7);

    // Once the load has ended, nothing is replayed a second time.
    timeline.beginLoad();
    // No operation arrived during this second load, so the snapshot stands alone: "v" from the
    // first load is gone, which shows that the kept operations were dropped once used.
    timeline.finishLoad({user("u", 1), agent("a", 5, "in snapshot")});
    EXPECT_EQ(idsOf(timeline), (std::vector<std::string>{"u", "a"}));
}
