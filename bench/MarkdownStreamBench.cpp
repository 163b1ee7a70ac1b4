// A reply streamed into one MarkdownView, offscreen at 700 wide in a window not shown: a
// 3,000-line code block, a 200-row table and one long paragraph, each in 1,000 chunks. After each
// chunk the view is laid out at its width, as the chat column does before it paints; the end is
// painted once. Reported per case: the first and the last chunk's cost, the whole stream, and
// the final text shown once in a new view (laid out and painted), in the thread's processor
// time. Goals: last ≤ 2× first, stream ≤ 3× once.
#include "Ambrel/UI/Kit/MarkdownView.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Platform/BrowserOpener.hpp"
#include "OffscreenApplication.hpp"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include <time.h>

namespace {

using namespace Ambrel::UI;

// The GUI thread's processor time: the work each step costs, which other processes on a busy
// machine disturb far less than the time on the wall.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now()
    {
        timespec spec{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
        return time_point(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
    }
};

constexpr int width = 700;
constexpr int chunkCount = 1000;

class NoBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string&) override {}
};

const MarkdownView::Style style{15, 12.5, 5, Palette::surface, Palette::border, Palette::secondary};

std::string codeReply()
{
    std::string text = "Here is the file:\n\n```cpp\n";
    for (int line = 0; line < 3000; ++line)
        text += "    auto value" + std::to_string(line) + " = compute(" + std::to_string(line * 7) + ", \"text\");\n";
    return text + "```\n";
}

std::string tableReply()
{
    std::string text = "| name | value | note |\n|---|---|---|\n";
    for (int row = 0; row < 200; ++row)
        text += "| item " + std::to_string(row) + " | `" + std::to_string(row * 13) + "` | a short **note** on row "
            + std::to_string(row) + " |\n";
    return text;
}

std::string paragraphReply()
{
    std::string text;
    for (int sentence = 0; text.size() < 30'000; ++sentence)
        text += "Sentence " + std::to_string(sentence) + " says *why* the change to `module` matters. ";
    return text;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The view gets a window of its own, as a reply in the chat column has one: without it, Qt looks
// the screen up from the list of screens each time the text's layout asks for its resolution.
void giveWindow(MarkdownView& view) { view.winId(); }

void layOut(MarkdownView& view) { view.resize(width, view.heightForWidth(width)); }

void paint(MarkdownView& view)
{
    QImage image(width, 800, QImage::Format_RGB32);
    image.fill(Qt::white);
    view.render(&image, QPoint(), QRegion(0, std::max(0, view.height() - 800), width, 800));
}

void stream(benchmark::State& state, const std::string& text)
{
    startOffscreenApplication();
    NoBrowser browser;
    const std::size_t size = text.size() / chunkCount + 1;
    double first = 0;
    double last = 0;
    std::vector<double> costs;
    double whole = 0;
    double once = 0;
    // Qt loads its fonts and fills its caches at the first text it lays out: paid here, before
    // either side is timed, so that the stream's first chunk does not carry it alone.
    {
        MarkdownView warm(style, browser);
        giveWindow(warm);
        warm.setText(text);
        layOut(warm);
        paint(warm);
    }
    for (auto _ : state) {
        {
            auto start = Clock::now();
            MarkdownView view(style, browser);
            giveWindow(view);
            for (std::size_t end = size;; end += size) {
                auto chunkStart = Clock::now();
                view.setText(std::string_view(text).substr(0, std::min(end, text.size())));
                layOut(view);
                double cost = millisecondsSince(chunkStart);
                costs.push_back(cost);
                if (end == size)
                    first = cost;
                last = cost;
                if (end >= text.size())
                    break;
            }
            paint(view);
            whole = millisecondsSince(start);
        }
        auto start = Clock::now();
        MarkdownView view(style, browser);
        giveWindow(view);
        view.setText(text);
        layOut(view);
        paint(view);
        once = millisecondsSince(start);
    }
    // Ten chunks at either end, less sensitive to one chunk that happens to end a block.
    const auto average = [](auto begin, auto end) { return std::accumulate(begin, end, 0.0) / static_cast<double>(end - begin); };
    const auto tail = static_cast<std::ptrdiff_t>(std::min<std::size_t>(10, costs.size()));
    state.counters["first10_ms"] = average(costs.begin(), costs.begin() + tail);
    state.counters["last10_ms"] = average(costs.end() - tail, costs.end());
    state.counters["first_ms"] = first;
    state.counters["last_ms"] = last;
    state.counters["stream_ms"] = whole;
    state.counters["once_ms"] = once;
    state.counters["last_per_first"] = last / first;
    state.counters["stream_per_once"] = whole / once;
}

void StreamCodeBlock(benchmark::State& state) { stream(state, codeReply()); }
void StreamTable(benchmark::State& state) { stream(state, tableReply()); }
void StreamParagraph(benchmark::State& state) { stream(state, paragraphReply()); }

BENCHMARK(StreamCodeBlock)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StreamTable)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StreamParagraph)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
