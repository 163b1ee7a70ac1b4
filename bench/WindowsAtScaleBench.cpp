// Long lists on Qt's offscreen platform, each shown and laid out at a window's size, the event
// loop run until it has nothing left (painting included):
// - SessionTreeFirstFill: the sidebar's session tree filled for the first time with 1,000
//   sessions in 200 folders and 5,000 in 300 (goals 15 ms and 50 ms);
// - RemoteFilesOpen and RemoteFilesSwitch: the remote Files page given a folder of 20,000
//   entries, then another folder of 20,000 after a row's activation (goal 50 ms each);
// - ClaudeImportOpen and ClaudeImportTick: the Claude Code import sheet given 5,000 candidates
//   in 50 folders, then one of them ticked;
// - SearchOpen: Ctrl+K's session search opened over 5,000 sessions, until its results show
//   (goal 50 ms);
// - GuiLongestStall: the longest the GUI thread went without turning its event loop, found by a
//   1 ms watchdog timer, while a 5,000-entry folder opens, a reply streams in 400 chunks and five
//   work steps name a FIFO as their picture (goal 16 ms).
#include "Ambrel/UI/Chat/WorkStepRowView.hpp"
#include "Ambrel/UI/Kit/MarkdownView.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/ClaudeImportDialog.hpp"
#include "Ambrel/UI/MainWindow/ProjectSessionFoldersView.hpp"
#include "Ambrel/UI/MainWindow/SessionSearchList.hpp"
#include "Ambrel/UI/MainWindow/SidebarLibrary.hpp"
#include "Ambrel/UI/Workspace/RemoteFilesView.hpp"
#include "Ambrel/UIModels/Chat/ExpansionState.hpp"
#include "Ambrel/UIModels/MainWindow/ClaudeImportViewModel.hpp"
#include "FakeUIContext.hpp"
#include "OffscreenApplication.hpp"
#include "SessionTreeState.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace Ambrel::UI;
using AmbrelProtocol::FileEntry;

// The first pass handles what is waiting, the middle call delivers what was posted meanwhile, and
// the last handles what came of that. It does not wait: a worker's result still on its way is
// missed, which is why SearchOpen has a loop of its own.
void settle()
{
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

// The arguments are the session count and the folder count. The state is built once, before the
// loop, so generating it is not measured.
void SessionTreeFirstFill(benchmark::State& bench)
{
    startOffscreenApplication();
    const auto sessions = static_cast<int>(bench.range(0));
    const auto folders = static_cast<int>(bench.range(1));
    const ModelState filled = sessionTreeState(sessions, folders);
    for (auto _ : bench) {
        // The empty view is built, shown and painted with the timer paused, so the timed part
        // begins with the data reaching a window already on screen.
        bench.PauseTiming();
        UITest::FakeUIContext context;
        auto view = std::make_unique<ProjectSessionFoldersView>(context, ProjectSessionFoldersView::Callbacks{});
        view->resize(300, 900);
        view->show();
        settle();
        bench.ResumeTiming();
        // The set names the fields that the callback changes; a field changed here must be named
        // there too.
        context.mirror.apply({ModelField::Host, ModelField::Summaries}, [&](ModelState& state) {
            state.host = filled.host;
            state.summaries = filled.summaries;
        });
        settle();
        // The view is destroyed off the clock and before the context it was built on; settle then
        // clears the events its end left behind.
        bench.PauseTiming();
        view.reset();
        settle();
        // The timer must run again before the body ends, since the next iteration begins by
        // pausing it.
        bench.ResumeTiming();
    }
}
BENCHMARK(SessionTreeFirstFill)->Args({1000, 200})->Args({5000, 300})->Unit(benchmark::kMillisecond);

// The first tenth of the entries are folders. With 20,000 entries, 0 to 1,999 are folders and the
// next is "file-2000.txt". RemoteFilesSwitch relies on this when it activates the front entry, so
// the count must be at least 10.
std::vector<FileEntry> folderOf(int count, const std::string& prefix)
{
    std::vector<FileEntry> entries;
    for (int index = 0; index < count; ++index) {
        const bool folder = index < count / 10;
        const std::string name = (folder ? "folder-" : "file-") + std::to_string(index) + (folder ? "" : ".txt");
        FileEntry entry;
        entry.name = name;
        // Without a prefix the path is the bare name, as in "folder-0"; with the prefix "folder-0"
        // it becomes "folder-0/folder-0".
        entry.path = prefix.empty() ? name : prefix + "/" + name;
        entry.isDirectory = folder;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Returns the context it was given, so the project can be put in place within the view's
// constructor call. The id must match the "p-1" that the callers pass to the view.
UITest::FakeUIContext& withProject(UITest::FakeUIContext& context)
{
    context.mirror.apply({ModelField::RemoteHost}, [](ModelState& state) {
        AmbrelProtocol::HostInfo host;
        host.projects = {AmbrelProtocol::ProjectInfo{}};
        host.projects[0].id = "p-1";
        host.projects[0].name = "Site";
        state.remoteHost = host;
    });
    return context;
}

// Answers a listing that the view has already asked for, so the view must be shown or a folder
// activated first. The callers' lists are const and are copied into the parameter, a cost that
// falls inside the measured time.
bool finishListing(UITest::FakeUIContext& context, std::vector<FileEntry> entries)
{
    ActionResult<AmbrelProtocol::FilesListResult> result;
    result.value = AmbrelProtocol::FilesListResult{std::move(entries)};
    return context.actions->complete("list remote folder", std::move(result));
}

void RemoteFilesOpen(benchmark::State& bench)
{
    startOffscreenApplication();
    const auto root = folderOf(20'000, "");
    for (auto _ : bench) {
        bench.PauseTiming();
        UITest::FakeUIContext context;
        RemoteFilesView view(withProject(context), std::string("p-1"));
        view.resize(1000, 700);
        view.show();
        settle();
        // Building the page and its first paint are done; from here the listing is handed over,
        // laid out and painted.
        bench.ResumeTiming();
        finishListing(context, root);
        settle();
    }
}
BENCHMARK(RemoteFilesOpen)->Unit(benchmark::kMillisecond);

void RemoteFilesSwitch(benchmark::State& bench)
{
    startOffscreenApplication();
    const auto root = folderOf(20'000, "");
    // The second listing's paths lie under the root's first folder, the one activated below.
    const auto inner = folderOf(20'000, root.front().path);
    for (auto _ : bench) {
        bench.PauseTiming();
        UITest::FakeUIContext context;
        RemoteFilesView view(withProject(context), std::string("p-1"));
        view.resize(1000, 700);
        view.show();
        settle();
        finishListing(context, root);
        settle();
        bench.ResumeTiming();
        // Activation has to come first: it makes the request that the next line answers.
        view.activate(root.front());
        finishListing(context, inner);
        settle();
    }
}
BENCHMARK(RemoteFilesSwitch)->Unit(benchmark::kMillisecond);

// The remainder spreads candidates over the folders in turn: 5,000 over 50 gives 100 in each, with
// neighbours in different folders. Message counts run from 1 to 40, one candidate in 97 is in use
// (52 of 5,000, starting with the first), and each date is 60 below the one before, so the list
// starts with the latest.
std::vector<ImportCandidate> importCandidates(int count, int folders)
{
    std::vector<ImportCandidate> candidates;
    for (int index = 0; index < count; ++index) {
        ImportCandidate candidate;
        candidate.id = "c-" + std::to_string(index);
        candidate.cwd = "/home/u/work/project-" + std::to_string(index % folders);
        candidate.title = "Conversation " + std::to_string(index) + " about the build";
        candidate.firstPrompt = "Make the build pass on Debian, step " + std::to_string(index);
        candidate.messages = index % 40 + 1;
        candidate.inUse = index % 97 == 0;
        candidate.updatedAt = Foundation::Date{1767225600.0 - index * 60};
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

void ClaudeImportOpen(benchmark::State& bench)
{
    startOffscreenApplication();
    const auto candidates = importCandidates(5'000, 50);
    for (auto _ : bench) {
        bench.PauseTiming();
        UITest::FakeUIContext context;
        auto dialog = std::make_unique<ClaudeImportDialog>(context);
        dialog->show();
        settle();
        bench.ResumeTiming();
        // The dialog is already on screen without its candidates; the timed part starts with this
        // answer, whose empty second field means no error.
        context.actions->complete("importCandidates", ActionResult<std::vector<ImportCandidate>>{candidates, std::nullopt});
        settle();
        bench.PauseTiming();
        dialog.reset();
        settle();
        bench.ResumeTiming();
    }
}
BENCHMARK(ClaudeImportOpen)->Unit(benchmark::kMillisecond);

// The context and its sessions serve all iterations, while the sheet is new in each. Building and
// showing the sheet is timed here, because opening it is what is measured.
void SearchOpen(benchmark::State& bench)
{
    startOffscreenApplication();
    const ModelState filled = sessionTreeState(5'000, 300);
    UITest::FakeUIContext context;
    context.mirror.apply({ModelField::Host, ModelField::Summaries}, [&](ModelState& state) {
        state.host = filled.host;
        state.summaries = filled.summaries;
    });
    std::size_t shown = 0;
    for (auto _ : bench) {
        auto sheet = std::make_unique<SidebarLibrary>(
            context, SidebarDestination::Search, [](std::string) {}, [](LandingRequest) {});
        sheet->show();
        // The filtering is the worker's: the results come back through the event loop.
        auto* results = sheet->findChild<SessionSearchList*>();
        // Sleeps until an event arrives instead of spinning, and ends as soon as the list has
        // rows. The sessions must therefore yield at least one result, or the loop would not end.
        while (results->rows() == 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        settle();
        // Kept for the counter, so that a reader can see how many rows the measured time paid for.
        shown = static_cast<std::size_t>(results->rows());
        bench.PauseTiming();
        sheet.reset();
        settle();
        bench.ResumeTiming();
    }
    bench.counters["rows"] = static_cast<double>(shown);
}
BENCHMARK(SearchOpen)->Unit(benchmark::kMillisecond);

// One dialog serves the whole run and is filled before the loop, so an iteration costs one key
// press and the repaint it causes.
void ClaudeImportTick(benchmark::State& bench)
{
    startOffscreenApplication();
    const auto candidates = importCandidates(5'000, 50);
    UITest::FakeUIContext context;
    ClaudeImportDialog dialog(context);
    dialog.show();
    settle();
    context.actions->complete("importCandidates", ActionResult<std::vector<ImportCandidate>>{candidates, std::nullopt});
    settle();
    // Space on the first candidate, as the keyboard ticks it.
    auto* list = dialog.findChild<QAbstractItemView*>("importList");
    // The key acts on the current row, so this must be set before the first press.
    list->setCurrentIndex(list->model()->index(1, 0));
    for (auto _ : bench) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        // sendEvent delivers the key directly and returns when it has been handled, without
        // needing the window to have focus. The selection carries over from one iteration to the
        // next, so the counter below shows the state after the last press.
        QApplication::sendEvent(list, &press);
        settle();
    }
    bench.counters["selected"] = static_cast<double>(dialog.state().selected.size());
}
BENCHMARK(ClaudeImportTick)->Unit(benchmark::kMillisecond);

AmbrelProtocol::ToolCallItem readOf(std::string subject)
{
    AmbrelProtocol::ToolCallItem tool;
    tool.title = "Read";
    tool.category = AmbrelProtocol::ToolCategory::Read;
    tool.state = AmbrelProtocol::ToolState::Completed;
    tool.subject = std::move(subject);
    return tool;
}

// Mixes headings, lists, a long code block and a table. The 1,500 code lines make up most of the
// text, so most streamed prefixes end inside a code fence that is not yet closed. The text is
// plain ASCII, so it can be cut at any byte without splitting a character.
std::string streamedReply()
{
    std::string text = "Here is the plan:\n\n";
    for (int part = 0; part < 40; ++part)
        text += "## Step " + std::to_string(part) + "\n\nThis paragraph explains *why* the change to `module"
            + std::to_string(part) + "` matters.\n\n- first point\n- second point\n\n";
    text += "```cpp\n";
    for (int line = 0; line < 1500; ++line)
        text += "    auto value" + std::to_string(line) + " = compute(" + std::to_string(line) + ");\n";
    text += "```\n\n| name | value |\n|---|---|\n";
    for (int row = 0; row < 100; ++row)
        text += "| item " + std::to_string(row) + " | " + std::to_string(row * 3) + " |\n";
    return text;
}

class NoBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string&) override {}
};

// The listing, the work steps and the stream share the GUI thread with the watchdog, so whichever
// holds the thread delays the next tick. The result is the counter; the benchmark's own time also
// includes the setup.
void GuiLongestStall(benchmark::State& bench)
{
    startOffscreenApplication();
    const std::string reply = streamedReply();
    const auto folder = folderOf(5'000, "");
    double longest = 0;
    for (auto _ : bench) {
        UITest::FakeUIContext context;
        ::mkfifo((context.folder.path() / "shot.png").c_str(), 0600);
        // Declared before its child widgets, so they are destroyed first and detach themselves.
        // The other way round, the window would delete objects that live on the stack.
        QWidget window;
        window.resize(1000, 800);
        RemoteFilesView files(withProject(context), std::string("p-1"), &window);
        files.setGeometry(0, 0, 600, 800);
        NoBrowser browser;
        MarkdownView markdown({15, 12.5, 5, Palette::surface, Palette::border, Palette::secondary}, browser, {}, &window);
        markdown.setGeometry(600, 0, 400, 800);
        ExpansionState expansion;
        std::vector<std::unique_ptr<WorkStepRowView>> steps;
        // The first paint is finished before the clock starts, so showing the window does not
        // count as a stall.
        window.show();
        settle();

        // The watchdog: the gap between two of its 1 ms ticks is how long the loop was held.
        QElapsedTimer clock;
        clock.start();
        qint64 last = clock.nsecsElapsed();
        qint64 worst = 0;
        QTimer watchdog;
        watchdog.setTimerType(Qt::PreciseTimer);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            // Ticks at 10 ms and 26 ms give a gap of 16 ms. The timer's own interval is part of
            // it, so even an idle loop shows about 1 ms.
            worst = std::max(worst, now - last);
            last = now;
        });
        // Started ahead of the sources. The steps below are built before the loop turns again, so
        // their construction falls into the first gap.
        watchdog.start(1);

        // Each source posts its next step as an event, as the model's replies arrive.
        QTimer::singleShot(5, [&] { finishListing(context, folder); });
        for (const auto* id : {"s1", "s2", "s3", "s4", "s5"}) {
            steps.push_back(std::make_unique<WorkStepRowView>(context, expansion, id, [](const std::filesystem::path&) {}));
            // The subject names the FIFO in the context's folder. Opening a FIFO to read normally
            // blocks until a writer comes, and none does here, so a picture read on this thread
            // would show up as a long stall.
            steps.back()->render(WorkStepRowViewModel::make(readOf("shot.png"), false, context.folder.path(), true, "/home/u"));
        }
        // Adding one after the division keeps the stream to at most 400 ticks: 58,000 bytes give
        // chunks of 146 and 398 ticks. At 2 ms a tick that is about 0.8 s, so the listing, due
        // after 5 ms, arrives while text is streaming.
        const std::size_t chunk = reply.size() / 400 + 1;
        std::size_t shown = 0;
        QTimer stream;
        QObject::connect(&stream, &QTimer::timeout, [&] {
            shown = std::min(reply.size(), shown + chunk);
            // The view gets the whole text so far each time, not just the new chunk, so the later
            // ticks carry the most text.
            markdown.setText(std::string_view(reply).substr(0, shown));
            markdown.resize(400, markdown.heightForWidth(400));
        });
        stream.start(2);
        QElapsedTimer until;
        until.start();
        // Goes on until the reply is complete and the worker has no pending keys, so late picture
        // results are watched too. The 60 s limit ends the run if either never happens.
        while ((shown < reply.size() || context.worker.pendingKeys() > 0) && until.elapsed() < 60'000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        stream.stop();
        watchdog.stop();
        // Nanoseconds to milliseconds. The value is overwritten per iteration, which fits the
        // single iteration registered below.
        longest = static_cast<double>(worst) / 1e6;
    }
    bench.counters["longest_stall_ms"] = longest;
}
BENCHMARK(GuiLongestStall)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
