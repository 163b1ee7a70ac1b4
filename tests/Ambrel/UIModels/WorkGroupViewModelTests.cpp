/*
 * Checks how the tool calls and thoughts of a work group become a title, a failure flag and a list
 * of steps. The summary counts calls by category and words them in a fixed order; the view model
 * uses that summary as its title once the group is no longer live. The tests build items with the
 * shared timeline fixtures and compare the finished texts.
 */
#include "Ambrel/UIModels/Chat/WorkGroupViewModel.hpp"

#include "TimelineFixtures.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using namespace TimelineFixtures;
using AmbrelProtocol::ToolCategory;
using AmbrelProtocol::ToolState;

TEST(WorkSummary, SumsToolCallsInAFixedOrder)
{
    using C = ToolCategory;
    struct Case {
        std::vector<C> categories;
        std::size_t others;
        std::string summary;
    };
    // The order of the words does not follow the order of the calls: an edit before a command
    // still reads with the command first. Other and Think share one count, so three of them make
    // "Used 3 tools". The count of other items matters only without tools, where 2 gives
    // "Thinking" and 0 the neutral title.
    const Case cases[] = {
        {{C::Read, C::Read, C::Edit}, 0, "Read 2 files, Edited 1 file"},
        {{C::Edit, C::Execute}, 0, "Ran 1 command, Edited 1 file"},
        {{C::Other, C::Think, C::Other}, 0, "Used 3 tools"},
        {{C::Execute, C::Other}, 0, "Ran 1 command, Used a tool"},
        {{C::Search, C::Search, C::Search}, 0, "Searched 3 times"},
        {{C::Fetch, C::Fetch, C::Move, C::Delete}, 0, "Deleted 1 file, Moved 1 file, Fetched 2 pages"},
        {{C::Read}, 1, "Read 1 file"},
        {{}, 2, "Thinking"},
        {{}, 0, "Tool calls"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.summary);
        std::vector<AmbrelProtocol::ToolCallItem> calls;
        for (auto category : testCase.categories)
            calls.push_back(call(category));
        // Pointers are taken in a second pass, once the vector is full, because a growing vector
        // may move its elements and leave earlier pointers dangling.
        std::vector<const AmbrelProtocol::ToolCallItem*> tools;
        for (const auto& one : calls)
            tools.push_back(&one);
        EXPECT_EQ(workSummary(tools, testCase.others), testCase.summary);
    }
}

TEST(WorkSummary, TellsAChangeToFilesOnlyOnceItIsMade)
{
    using C = ToolCategory;
    using S = ToolState;
    struct Case {
        std::vector<std::pair<C, S>> calls;
        std::string summary;
    };
    // Edits, deletions and moves count only when completed, whereas a failed command still counts
    // as run. If nothing is left to count, the title falls back to "Tool calls".
    const Case cases[] = {
        {{{C::Edit, S::Pending}}, "Tool calls"},
        {{{C::Edit, S::Running}, {C::Read, S::Completed}}, "Read 1 file"},
        {{{C::Edit, S::Failed}, {C::Edit, S::Completed}}, "Edited 1 file"},
        {{{C::Delete, S::Failed}, {C::Move, S::Pending}, {C::Execute, S::Failed}}, "Ran 1 command"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.summary);
        std::vector<AmbrelProtocol::ToolCallItem> calls;
        for (const auto& [category, state] : testCase.calls)
            calls.push_back(call(category, state));
        std::vector<const AmbrelProtocol::ToolCallItem*> tools;
        for (const auto& one : calls)
            tools.push_back(&one);
        EXPECT_EQ(workSummary(tools, 0), testCase.summary);
    }
}

TEST(WorkGroupViewModel, ReadsActivityWhileLiveAndMarksFailures)
{
    std::vector<TimelineItem> items{item("t", thought("plan")), item("r", tool(ToolCategory::Read, ToolState::Running)),
        item("x", tool(ToolCategory::Execute, ToolState::Failed))};

    // The same items are built live and finished, so every difference below comes from that one
    // argument.
    auto live = WorkGroupViewModel::make(items, true, std::nullopt, false, "/home/u");
    auto done = WorkGroupViewModel::make(items, false, std::nullopt, false, "/home/u");

    EXPECT_EQ(live.title, "Activity");
    // The thought adds nothing to the title, and the read counts although its state is still
    // running.
    EXPECT_EQ(done.title, "Ran 1 command, Read 1 file");
    // One failed step is enough to mark the whole group, live or not.
    EXPECT_TRUE(live.failed);
    EXPECT_TRUE(done.failed);
    ASSERT_EQ(live.steps.size(), 3u);
    EXPECT_EQ(live.steps[0].kind, WorkGroupViewModel::Step::Kind::Thought);
    EXPECT_EQ(live.steps[0].text, "plan");
    // Every step of a live group is live, whatever its own state.
    EXPECT_EQ(live.steps[1].tool->mark, WorkStepRowViewModel::Mark::Working);
    // The tool still says running, but in a finished group it gets no working mark.
    EXPECT_EQ(done.steps[1].tool->mark, WorkStepRowViewModel::Mark::None);
}
