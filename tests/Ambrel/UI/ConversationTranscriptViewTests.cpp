/*
 * Tests of a long chat transcript whose rows are built lazily. A generated timeline of 2000 items
 * is rendered, and the tests check that few rows get widgets, that an expanded group stays
 * expanded after scrolling away, that scrolled pixels match a full paint and that streamed text
 * keeps the end in view. Data goes one way: LocalTimeline is replaced or changed, then its items
 * are passed to the view's render. Scroll values and row widgets settle only through the event
 * loop, so events are processed before they are checked.
 */
#include "Ambrel/UI/Chat/ConversationTranscriptView.hpp"
#include "Ambrel/UI/Chat/WorkGroupView.hpp"
#include "Ambrel/UI/Kit/LazyColumn.hpp"
#include "Ambrel/UIModels/Chat/LocalTimeline.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TimelineOp;

namespace {

// Turns of a user message, a thought, two tool calls and a reply, `count` items in all.
std::vector<TimelineItem> generatedTimeline(std::size_t count)
{
    // Everything follows from the index, so tests can name rows directly. Item 1999 has id "i1999"
    // and, as 1999 % 5 is 4, is an agent reply; 1996 is a thought and 1997 and 1998 are tool
    // calls. Revisions start at 1 and rise by one.
    std::vector<TimelineItem> items;
    for (std::size_t index = 0; index < count; ++index) {
        const auto id = "i" + std::to_string(index);
        const auto rev = static_cast<std::int64_t>(index + 1);
        const Foundation::Date at{1767225600.0 + static_cast<double>(index)};
        TimelineBody body;
        switch (index % 5) {
        case 0:
            body = {TimelineBody::User{"Question " + std::to_string(index) + " about the build", {}, {}}};
            break;
        case 1:
            body = {TimelineBody::Thought{"Looking at the files."}};
            break;
        case 2:
        case 3: {
            AmbrelProtocol::ToolCallItem tool;
            tool.title = "Read";
            tool.category = AmbrelProtocol::ToolCategory::Read;
            tool.state = AmbrelProtocol::ToolState::Completed;
            tool.subject = "src/file" + std::to_string(index) + ".cpp";
            body = {TimelineBody::Tool{tool}};
            break;
        }
        default:
            body = {TimelineBody::Agent{"The answer is **" + std::to_string(index) + "**, with a paragraph that is long "
                "enough to wrap onto a second line in a column of eight hundred pixels or so."}};
        }
        items.push_back(TimelineItem{id, rev, std::nullopt, at, std::move(body)});
    }
    return items;
}

struct Transcript {
    // The view is built with a reference to the context, so the context must be declared before
    // it.
    UITest::FakeUIContext context;
    LocalTimeline timeline;
    ConversationTranscriptView view{context, TimelineRowActions{}};

    explicit Transcript(std::size_t count)
    {
        // The size is set before render and show, so the first layout already has its final width
        // of 900 and row heights are not measured for another one.
        timeline.replace(generatedTimeline(count));
        view.resize(900, 700);
        view.render(timeline.items(), false);
        view.show();
        settle();
    }
    void settle()
    {
        // Handling the first batch of events can queue more work, which the second pass picks up.
        QApplication::processEvents();
        QApplication::processEvents();
    }
    QScrollBar& bar() { return *view.column().verticalScrollBar(); }
    // Compares exactly, with no tolerance. It also holds when there is nothing to scroll, so the
    // opening test checks the maximum as well.
    bool atEnd() { return bar().value() == bar().maximum(); }
    void scrollTo(int value)
    {
        bar().setValue(value);
        settle();
    }
};

} // namespace

TEST(ConversationTranscriptView, OpensAtTheEndBuildingFewRows)
{
    Transcript transcript(2000);
    EXPECT_TRUE(transcript.atEnd());
    // Shows that the scroll range covers the whole timeline although fewer than 100 of its rows
    // have been made.
    EXPECT_GT(transcript.bar().maximum(), 10'000);
    EXPECT_LT(transcript.view.column().rowsMade(), 100u);
    EXPECT_NE(transcript.view.column().widgetFor("i1999"), nullptr);
    EXPECT_EQ(transcript.view.column().widgetFor("i0"), nullptr);
    UITest::saveArtifact(transcript.view.grab().toImage(), "transcript-end");
}

TEST(ConversationTranscriptView, KeepsAnExpandedGroupAcrossScrolling)
{
    Transcript transcript(2000);
    // A group's key is "work-" and the id of its first item: the thought i1996 and the tool calls
    // i1997 and i1998 form one group, just before the last reply.
    auto* group = qobject_cast<WorkGroupView*>(transcript.view.column().widgetFor("work-i1996"));
    ASSERT_NE(group, nullptr);
    QTest::mouseClick(UITest::child<QPushButton>(*group, "workGroupHeader"), Qt::LeftButton);
    transcript.settle();
    ASSERT_TRUE(group->isExpanded());

    // Scrolling to the top drops the group's row, as the null lookup below shows. The old pointer
    // must not be used after this, so the group is looked up again after scrolling back.
    transcript.scrollTo(0);
    EXPECT_NE(transcript.view.column().widgetFor("i0"), nullptr);
    EXPECT_EQ(transcript.view.column().widgetFor("work-i1996"), nullptr);
    EXPECT_LT(transcript.view.column().builtCount(), 100u);

    transcript.scrollTo(transcript.bar().maximum());
    group = qobject_cast<WorkGroupView*>(transcript.view.column().widgetFor("work-i1996"));
    ASSERT_NE(group, nullptr);
    // The row was gone in between, so the expanded state has to be kept somewhere that outlasts
    // its widget.
    EXPECT_TRUE(group->isExpanded());
    EXPECT_TRUE(UITest::child<QWidget>(*group, "workGroupPanel")->isVisible());
    UITest::saveArtifact(transcript.view.grab().toImage(), "transcript-expanded");
}

// Scrolling copies what is drawn and paints only the uncovered strip; what is on screen after many
// steps, with rows built and measured on the way, must match a fresh paint.
TEST(ConversationTranscriptView, ScrollStepsLeaveWhatAFreshPaintShows)
{
    // Forty steps of 100 pixels move up to 4000 pixels from the end. Events are processed after
    // each step, so rows are built and painted between steps and not in one jump.
    Transcript transcript(2000);
    for (int step = 0; step < 40; ++step)
        transcript.scrollTo(transcript.bar().value() - 100);
    ASSERT_FALSE(transcript.atEnd());
    // grab() has the view paint itself anew, while grabWindow below reads the pixels already on
    // the screen. Both are converted to RGB32 so that the comparison does not trip over differing
    // pixel formats.
    const QImage fresh = transcript.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = transcript.view.screen()
                             ->grabWindow(transcript.view.winId(), 0, 0, transcript.view.width(), transcript.view.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    // The loop reads both images at the same coordinates, so it may only run when their sizes
    // agree.
    ASSERT_EQ(shown.size(), fresh.size());
    int differing = 0;
    for (int y = 0; y < fresh.height(); ++y) {
        for (int x = 0; x < fresh.width(); ++x)
            differing += shown.pixel(x, y) != fresh.pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
    UITest::saveArtifact(shown, "transcript-scrolled");
}

TEST(ConversationTranscriptView, StreamingIntoTheLastReplyKeepsTheEndInView)
{
    Transcript transcript(2000);
    const int before = transcript.bar().maximum();
    // Each appended chunk takes the next revision, so the count goes on from the timeline's last
    // one.
    std::int64_t rev = transcript.timeline.lastRev();
    for (int chunk = 0; chunk < 500; ++chunk) {
        // Every twentieth chunk ends a paragraph, first at chunk 19 and last at 499, which makes
        // 25 breaks in 500 chunks. The reply thus grows by wrapped lines and by new paragraphs.
        auto change = transcript.timeline.apply({TimelineOp{TimelineOp::AppendText{"i1999", ++rev,
            chunk % 20 == 19 ? " more words.\n\n" : " more words"}}});
        // Hands over the change that apply returned along with the items, so the two must come
        // from the same step.
        transcript.view.render(transcript.timeline.items(), true, std::nullopt, change);
        QApplication::processEvents();
    }
    transcript.settle();
    // Makes sure the reply really grew; without growth, being at the end would prove nothing.
    EXPECT_GT(transcript.bar().maximum(), before + 200);
    EXPECT_TRUE(transcript.atEnd());

    // A reader who scrolled up is brought back by the next chunk.
    transcript.scrollTo(transcript.bar().maximum() / 2);
    auto change = transcript.timeline.apply({TimelineOp{TimelineOp::AppendText{"i1999", ++rev, " last"}}});
    transcript.view.render(transcript.timeline.items(), true, std::nullopt, change);
    transcript.settle();
    EXPECT_TRUE(transcript.atEnd());
    UITest::saveArtifact(transcript.view.grab().toImage(), "transcript-streamed");
}
