// A folder sync pane refilled with 1,000 entries after a reload, the way the panel does it: the
// reload empties the pane, then the listing fills it, and the pane is drawn. Plain: a
// QListWidget cleared and filled with the same 1,000 labels, then drawn. Both run on Qt's
// offscreen platform at the same size; the goal is at most twice the plain time in one run.
#include "Ambrel/UI/SyncViews/ProjectFileSyncPane.hpp"
#include "Ambrel/UI/SyncViews/SyncEntryListView.hpp"
#include "Ambrel/UIModels/Kit/FormatByteCount.hpp"

#include <QApplication>
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace Ambrel::UI;
using Panel = ProjectFileSyncPanelViewModel;

constexpr int entryCount = 1'000;
const QSize paneSize(320, 480);

Panel::Pane filledPane()
{
    Panel::Pane pane;
    for (int index = 0; index < entryCount; ++index) {
        AmbrelProtocol::FileEntry entry;
        entry.name = "file-" + std::to_string(index) + ".txt";
        entry.path = "src/" + entry.name;
        entry.isDirectory = index < 50;
        entry.size = 1'000 + index;
        pane.rows.push_back({entry, entry.isDirectory ? std::string() : formatByteCount(*entry.size)});
    }
    return pane;
}

void paneRefill(benchmark::State& state)
{
    ProjectFileSyncPane pane(true, {});
    pane.resize(paneSize);
    const Panel::Pane empty;
    const Panel::Pane filled = filledPane();
    for (auto _ : state) {
        pane.render(empty, true);
        pane.render(filled, false);
        // A list lays its rows out on the next turn of the event loop; both do it at once here.
        pane.list()->doItemsLayout();
        benchmark::DoNotOptimize(pane.grab());
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
}
BENCHMARK(paneRefill)->Unit(benchmark::kMillisecond);

void plainListWidgetRefill(benchmark::State& state)
{
    QListWidget list;
    list.resize(paneSize);
    QStringList labels;
    for (const auto& row : filledPane().rows)
        labels.append(QString::fromStdString(row.entry.name));
    for (auto _ : state) {
        list.clear();
        list.addItems(labels);
        list.doItemsLayout();
        benchmark::DoNotOptimize(list.grab());
    }
    state.SetItemsProcessed(state.iterations() * entryCount);
}
BENCHMARK(plainListWidgetRefill)->Unit(benchmark::kMillisecond);

} // namespace

// The application lives in main: as a static object it would end after the objects Qt's own
// ending still uses, and crash the program after its results are written.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
