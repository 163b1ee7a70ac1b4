// 5,000 sessions in 300 folders and 40 groups, one of which changes its status. Ours, as the
// sidebar's tree does it: SessionFolders and the tree's view model made afresh, sharing the rows
// of unchanged sessions through the row cache, and the tree's item model updated with them,
// which changes the one row in place. Baseline: a QStandardItemModel filled with the same 5,000
// rows. Compare their times in one run; ours should stay within twice the baseline.
#include "Ambrel/UI/MainWindow/ProjectSessionFoldersModel.hpp"
#include "Ambrel/UIModels/MainWindow/ProjectSessionFoldersViewModel.hpp"
#include "Ambrel/UIModels/MainWindow/SessionFolders.hpp"
#include "SessionTreeState.hpp"

#include <QCoreApplication>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace Ambrel::UI;

constexpr int sessionCount = 5'000;
constexpr int folderCount = 300;

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "SessionTreeBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

ModelState bigState()
{
    return sessionTreeState(sessionCount, folderCount);
}

void treeUpdateAfterOneStatusChange(benchmark::State& bench)
{
    application();
    auto state = bigState();
    ProjectSessionFoldersModel model;
    SessionRowCache rows;
    model.update(ProjectSessionFoldersViewModel::make(SessionFolders(state), state, Foundation::Date{0}, &rows).nodes);
    bool running = false;
    for (auto _ : bench) {
        running = !running;
        state.summaries[sessionCount / 2].status
            = running ? AmbrelProtocol::SessionStatus::Running : AmbrelProtocol::SessionStatus::Idle;
        const SessionFolders folders(state);
        model.update(ProjectSessionFoldersViewModel::make(folders, state, Foundation::Date{0}, &rows).nodes);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(treeUpdateAfterOneStatusChange)->Unit(benchmark::kMillisecond);

void standardItemModelFill(benchmark::State& bench)
{
    application();
    const auto state = bigState();
    for (auto _ : bench) {
        QStandardItemModel model;
        for (const auto& summary : state.summaries)
            model.appendRow(new QStandardItem(QString::fromStdString(summary.title)));
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(standardItemModelFill)->Unit(benchmark::kMillisecond);

} // namespace
