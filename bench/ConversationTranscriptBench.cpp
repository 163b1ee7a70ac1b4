// The conversation transcript beside Qt's own long views, offscreen at 900 × 700, in one run,
// over the same generated 2,000-item timeline: ours on the lazily built column, a QListView
// over a QStandardItemModel of the items' texts, and a QTextEdit whose QTextDocument holds them.
// Open: made, shown at the end, laid out. Scroll: from the end to the top in 100-px steps, time
// per step. Stream: 1,000 chunks appended to the last reply, each shown at the end. Our rows
// built are counters. Goal: opening within the list view's time, a scroll step within twice its.
#include "Ambrel/UI/Chat/ConversationTranscriptView.hpp"
#include "Ambrel/UI/Kit/LazyColumn.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Chat/LocalTimeline.hpp"
#include "FakeUIContext.hpp"
#include "OffscreenApplication.hpp"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Ambrel::UI;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TimelineOp;

// Each view is resized to this before it is first shown. The width decides where replies wrap, and
// with that the total height that the scroll runs cover.
constexpr int width = 900;
constexpr int height = 700;
// A multiple of five, so the last item is a reply: 1999 % 5 is 4, the default case of
// generatedTimeline(). StreamOurs appends to that item by its id "i1999", so a change here needs a
// change there.
constexpr std::size_t itemCount = 2000;
constexpr int scrollStep = 100;
constexpr int chunkCount = 1000;

// As the event loop would between two inputs; dropped rows included, which processEvents alone
// leaves in the queue.
void settle()
{
    QApplication::processEvents();
    // A null receiver means every object with a pending deleteLater(). The pass before may
    // schedule such deletions, and the pass after handles what the deletions post, such as new
    // layout requests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

// Turns of a user message, a thought, two tool calls and a reply.
std::vector<TimelineItem> generatedTimeline()
{
    std::vector<TimelineItem> items;
    for (std::size_t index = 0; index < itemCount; ++index) {
        TimelineBody body;
        // Items 0 to 4 make the first turn, items 5 to 9 the next, 400 turns in all.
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
            // Must be set on every tool item, since textOf() dereferences it without a check.
            tool.subject = "src/file" + std::to_string(index) + ".cpp";
            body = {TimelineBody::Tool{tool}};
            break;
        }
        default:
            body = {TimelineBody::Agent{"The answer is **" + std::to_string(index) + "**, with a paragraph that is long "
                "enough to wrap onto a second line in a column of eight hundred pixels or so."}};
        }
        // Ids count from i0 but the number beside them from 1, so the last item is i1999 with
        // 2000.
        items.push_back(TimelineItem{"i" + std::to_string(index), static_cast<std::int64_t>(index + 1), std::nullopt,
            Foundation::Date{1767225600.0}, std::move(body)});
    }
    return items;
}

// The text each item shows, for Qt's views.
QString textOf(const TimelineItem& item)
{
    return std::visit(
        [](const auto& body) -> QString {
            using Body = std::decay_t<decltype(body)>;
            // Chosen at compile time for each kind of body. A kind that generatedTimeline() does
            // not make would give an empty string.
            if constexpr (std::is_same_v<Body, TimelineBody::Tool>)
                return QString::fromStdString(*body.item.subject);
            else if constexpr (std::is_same_v<Body, TimelineBody::User> || std::is_same_v<Body, TimelineBody::Agent>
                || std::is_same_v<Body, TimelineBody::Thought>)
                return QString::fromStdString(body.text);
            else
                return {};
        },
        item.body.value);
}

struct Ours {
    // Declared before the view, which is constructed with it; members are destroyed in reverse
    // order, so the view goes first.
    UITest::FakeUIContext context;
    LocalTimeline timeline;
    ConversationTranscriptView view{context, TimelineRowActions{}};

    Ours()
    {
        timeline.replace(generatedTimeline());
        view.resize(width, height);
        view.render(timeline.items(), false);
        view.show();
        settle();
    }
    // The templates below need only a default constructor and bar() from each of the three
    // structs; for this one they also read the column's row count.
    QScrollBar& bar() { return *view.column().verticalScrollBar(); }
};

struct ListView {
    // setModel() does not take ownership, so the model stands before the view here and outlives
    // it.
    QStandardItemModel model;
    QListView view;

    ListView()
    {
        for (const auto& item : generatedTimeline())
            model.appendRow(new QStandardItem(textOf(item)));
        view.setModel(&model);
        view.setWordWrap(true);
        // Each row is measured for itself, because a wrapped reply is taller than a one-line
        // prompt.
        view.setUniformItemSizes(false);
        // In the default per-item mode the bar counts rows, and a scroll step of 100 would jump a
        // hundred items instead of 100 pixels.
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.setSpacing(11);
        view.resize(width, height);
        view.scrollToBottom();
        view.show();
        settle();
    }
    QScrollBar& bar() { return *view.verticalScrollBar(); }
};

struct Document {
    QTextEdit view;

    Document()
    {
        view.setReadOnly(true);
        QTextCursor cursor(view.document());
        bool first = true;
        for (const auto& item : generatedTimeline()) {
            // A new document already holds one empty block, which takes the first text. Inserting
            // a block before it too would leave a blank paragraph at the top.
            if (!first)
                cursor.insertBlock();
            first = false;
            cursor.insertText(textOf(item));
        }
        view.resize(width, height);
        view.show();
        // Read after the resize, since the maximum depends on the height of the text wrapped at
        // that width.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        settle();
    }
    QScrollBar& bar() { return *view.verticalScrollBar(); }
};

template <typename View>
void open(benchmark::State& state)
{
    startOffscreenApplication();
    for (auto _ : state) {
        // Made and destroyed inside the timed loop, so the time covers generating the timeline and
        // tearing the view down as well, for all three views alike.
        View view;
        benchmark::DoNotOptimize(view.bar().value());
        if constexpr (std::is_same_v<View, Ours>)
            state.counters["rowsBuilt"] = static_cast<double>(view.view.column().rowsMade());
    }
}

void OpenOurs(benchmark::State& state) { open<Ours>(state); }
void OpenListView(benchmark::State& state) { open<ListView>(state); }
void OpenDocument(benchmark::State& state) { open<Document>(state); }
BENCHMARK(OpenOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenListView)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenDocument)->Unit(benchmark::kMillisecond);

// Time per 100-px step from the end to the top.
template <typename View>
void scrollToTop(benchmark::State& state)
{
    startOffscreenApplication();
    // One view serves all iterations, so the second pass scrolls through content that the first
    // has already visited.
    View view;
    std::int64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        view.bar().setValue(view.bar().maximum());
        settle();
        state.ResumeTiming();
        // The start is read once and the steps follow this variable, not the bar, so a range that
        // changes while scrolling does not change their number. A maximum of 250 gives the
        // positions 150, 50 and 0: three steps, the last one clamped.
        for (int value = view.bar().maximum(); value > 0; value -= scrollStep) {
            view.bar().setValue(std::max(0, value - scrollStep));
            settle();
            ++steps;
        }
    }
    state.SetItemsProcessed(steps);
    if constexpr (std::is_same_v<View, Ours>)
        state.counters["rowsBuilt"] = static_cast<double>(view.view.column().rowsMade());
    // Content heights differ between the views and so do their step counts; compare the rate per
    // step, not the time per iteration.
    state.counters["steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}

void ScrollOurs(benchmark::State& state) { scrollToTop<Ours>(state); }
void ScrollListView(benchmark::State& state) { scrollToTop<ListView>(state); }
void ScrollDocument(benchmark::State& state) { scrollToTop<Document>(state); }
BENCHMARK(ScrollOurs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ScrollListView)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ScrollDocument)->Unit(benchmark::kMillisecond)->Iterations(2);

// Chunks 19, 39 and so on up to 999 end a paragraph, which makes 50 breaks in a run.
std::string chunkText(int chunk) { return chunk % 20 == 19 ? " more words.\n\n" : " more words"; }

void StreamOurs(benchmark::State& state)
{
    startOffscreenApplication();
    for (auto _ : state) {
        state.PauseTiming();
        Ours ours;
        std::int64_t rev = ours.timeline.lastRev();
        state.ResumeTiming();
        for (int chunk = 0; chunk < chunkCount; ++chunk) {
            // The number is raised before use, so the first op carries lastRev() + 1. What apply()
            // returns goes on to render() along with the items.
            auto change = ours.timeline.apply({TimelineOp{TimelineOp::AppendText{"i1999", ++rev, chunkText(chunk)}}});
            ours.view.render(ours.timeline.items(), true, std::nullopt, change);
            QApplication::processEvents();
        }
        state.counters["rowsBuilt"] = static_cast<double>(ours.view.column().rowsMade());
    }
}
BENCHMARK(StreamOurs)->Unit(benchmark::kMillisecond)->Iterations(1);

void StreamListView(benchmark::State& state)
{
    startOffscreenApplication();
    for (auto _ : state) {
        state.PauseTiming();
        ListView list;
        auto* last = list.model.item(list.model.rowCount() - 1);
        // setText() replaces the whole text, so the grown string is kept here and handed over in
        // full for each chunk.
        QString text = last->text();
        state.ResumeTiming();
        for (int chunk = 0; chunk < chunkCount; ++chunk) {
            text += QString::fromStdString(chunkText(chunk));
            last->setText(text);
            list.view.scrollToBottom();
            QApplication::processEvents();
        }
    }
}
BENCHMARK(StreamListView)->Unit(benchmark::kMillisecond)->Iterations(1);

void StreamDocument(benchmark::State& state)
{
    startOffscreenApplication();
    for (auto _ : state) {
        state.PauseTiming();
        Document document;
        state.ResumeTiming();
        for (int chunk = 0; chunk < chunkCount; ++chunk) {
            QTextCursor cursor(document.view.document());
            cursor.movePosition(QTextCursor::End);
            // insertText() turns each newline into a new block, so a chunk that ends a paragraph
            // adds two.
            cursor.insertText(QString::fromStdString(chunkText(chunk)));
            // The maximum is read again for every chunk, as the inserted text may have raised it.
            document.bar().setValue(document.bar().maximum());
            QApplication::processEvents();
        }
    }
}
BENCHMARK(StreamDocument)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
