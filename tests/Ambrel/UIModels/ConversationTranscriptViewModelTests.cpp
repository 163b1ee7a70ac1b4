/*
 * Checks how a timeline becomes chat rows and the status line shown while work goes on. chatRows
 * folds neighbouring thoughts and tool calls into one Work row, gives messages and approvals rows
 * of their own, and drops a turn end that has nothing to tell. The working-line functions read the
 * same items, taking the text from the last one and the start time from the latest user message.
 * Items are built by the fixtures and times are passed in, so no test depends on the clock.
 */
#include "Ambrel/UIModels/Chat/ConversationTranscriptViewModel.hpp"

#include "TimelineFixtures.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using namespace TimelineFixtures;
using AmbrelProtocol::ToolCategory;
using AmbrelProtocol::ToolState;
using Outcome = AmbrelProtocol::TurnSummary::Outcome;

namespace {

// Each row as "id" or "id×count", with "*" when live.
std::vector<std::string> shapes(const std::vector<ChatRow>& rows)
{
    std::vector<std::string> result;
    for (const auto& row : rows) {
        std::string shape = row.id;
        // Only a Work row shows its count, so "work-tx3" reads as the id "work-t", taken from the
        // run's first item, and three steps.
        if (row.kind == ChatRow::Kind::Work)
            shape += "x" + std::to_string(row.count);
        result.push_back(shape + (row.live ? "*" : ""));
    }
    return result;
}

} // namespace

TEST(ChatRows, GroupsRunsOfStepsAndHidesQuietTurnEnds)
{
    struct Case {
        const char* name;
        std::vector<TimelineItem> items;
        bool running;
        std::vector<std::string> rows;
    };
    // Only the turn end varies between the first four cases. The thought, the plain tool and the
    // edit form one run of three, whatever their category.
    auto conversation = [](AmbrelProtocol::TimelineBody end) {
        return std::vector<TimelineItem>{item("u", user()), item("t", thought()), item("r", tool()),
            item("e", tool(ToolCategory::Edit)), item("a", agent()), item("end", std::move(end))};
    };
    // A turn end gets a row when it was cancelled, counts changed files or carries an error. Even
    // a hidden one closes the run before it: A and B give two rows of one step, not one row of
    // two. Only a run that ends the list is live, so a user message after it leaves no live row.
    const Case cases[] = {
        {"quiet turn end", conversation(turnEnd()), false, {"u", "work-tx3", "a"}},
        {"cancelled", conversation(turnEnd(Outcome::Cancelled)), false, {"u", "work-tx3", "a", "end"}},
        {"changed files", conversation(turnEnd(Outcome::Completed, 1)), false, {"u", "work-tx3", "a", "end"}},
        {"error", conversation(turnEnd(Outcome::Completed, 0, "boom")), false, {"u", "work-tx3", "a", "end"}},
        {"hidden end splits runs", {item("A", tool()), item("end", turnEnd()), item("B", tool())}, true,
            {"work-Ax1", "work-Bx1*"}},
        {"approval splits a run", {item("s1", tool()), item("ap", approval()), item("s2", thought())}, false,
            {"work-s1x1", "ap", "work-s2x1"}},
        {"ends in a user message while running", {item("s", tool()), item("u", user())}, true, {"work-sx1", "u"}},
        {"nothing", {}, true, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(shapes(chatRows(testCase.items, testCase.running)), testCase.rows);
    }
}

TEST(ChatRows, ARunKeepsItsIdentityAsItGrowsAndStops)
{
    std::vector<TimelineItem> items{item("u", user()), item("t1", tool(), 0, 4)};
    auto live = chatRows(items, true);
    items.push_back(item("t2", thought(), 0, 7));
    auto grown = chatRows(items, true);
    auto stopped = chatRows(items, false);

    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(grown[1].id, live[1].id);
    EXPECT_EQ(stopped[1].id, live[1].id);
    EXPECT_TRUE(grown[1].live);
    EXPECT_FALSE(stopped[1].live);
    // The items carry revisions 4 and 7, and the run reports 7, so a step that joins it changes
    // the row's rev while its id stays.
    EXPECT_EQ(grown[1].rev, 7);
    // An index into the items, not the rows: the user message holds 0.
    EXPECT_EQ(grown[1].first, 1u);
    EXPECT_EQ(grown[1].count, 2u);
}

TEST(WorkingLine, FollowsTheLastItem)
{
    struct Case {
        const char* name;
        std::vector<TimelineItem> items;
        std::string text;
    };
    AmbrelProtocol::DecisionState answered{AmbrelProtocol::DecisionState::Resolved{"Allow", true, std::nullopt}};
    // The text depends on the kind of the last item. An approval says "Waiting for you" even once
    // answered, and a tool names its activity only while pending or running.
    const Case cases[] = {
        {"no items", {}, "Working"},
        {"reply", {item("a", agent())}, "Writing"},
        {"thought", {item("t", thought())}, "Thinking"},
        {"running tool", {item("t", tool(ToolCategory::Execute, ToolState::Running, "vm_process start"))}, "Running a task"},
        {"pending tool", {item("t", tool(ToolCategory::Search, ToolState::Pending))}, "Searching the project"},
        {"finished tool", {item("t", tool(ToolCategory::Search, ToolState::Completed))}, "Working"},
        {"answered approval", {item("ap", approval(answered))}, "Waiting for you"},
        {"user", {item("u", user())}, "Working"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(workingStatusText(testCase.items), testCase.text);
    }
}

TEST(WorkingLine, CountsFromTheLatestUserMessage)
{
    const Foundation::Date now{5000};
    std::vector<TimelineItem> items{item("u1", user(), 100), item("a", agent(), 150), item("u2", user(), 200),
        item("t", thought(), 300)};
    // The message at 200 wins over the earlier one at 100 and the later thought at 300. Without a
    // user message the time passed in is used.
    EXPECT_EQ(workingSince(items, now).secondsSince1970, 200);
    EXPECT_EQ(workingSince(std::vector<TimelineItem>{item("a", agent(), 150)}, now).secondsSince1970, 5000);

    EXPECT_FALSE(workingLine(items, false, std::nullopt, now));
    // With no items the text would be "Working"; the text handed in takes its place.
    auto sending = workingLine({}, true, std::string("Sending…"), now);
    ASSERT_TRUE(sending);
    EXPECT_EQ(sending->text, "Sending…");
    EXPECT_EQ(sending->since.secondsSince1970, 5000);
}
