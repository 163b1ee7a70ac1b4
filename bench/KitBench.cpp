// A list of 1,000 rows in which one row's text changes. Ours: KeyedRows renders the new models,
// comparing each with the last and updating the one changed row in place. Plain: the usual
// rebuild, every label of a QVBoxLayout deleted and made again with the new texts. Both run on
// Qt's offscreen platform with the same label rows; compare their times in one run.
#include "Ambrel/UI/Kit/KeyedRows.hpp"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Ambrel::UI;

constexpr int rowCount = 1'000;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "KitBench";
    static char* argv[] = {name, nullptr};
    static const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
    (void)offscreen;
    static QApplication app(argc, argv);
    return app;
}

struct Entry {
    std::string id;
    std::string text;
    bool operator==(const Entry&) const = default;
};

class EntryRow : public QLabel {
public:
    using Model = Entry;
    void render(const Entry& entry) { setText(QString::fromStdString(entry.text)); }
};

std::vector<Entry> entries()
{
    std::vector<Entry> list;
    for (int index = 0; index < rowCount; ++index)
        list.push_back({"session-" + std::to_string(index), "Session " + std::to_string(index) + " · Running"});
    return list;
}

void keyedRowsUpdateOne(benchmark::State& state)
{
    application();
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    KeyedRows<EntryRow> rows(*column, [](const Entry& entry) { return entry.id; });
    auto list = entries();
    rows.render(list);
    int turn = 0;
    for (auto _ : state) {
        list[rowCount / 2].text = "Session changed " + std::to_string(++turn);
        rows.render(list);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(keyedRowsUpdateOne)->Unit(benchmark::kMicrosecond);

void plainLayoutRebuild(benchmark::State& state)
{
    application();
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto list = entries();
    int turn = 0;
    for (auto _ : state) {
        list[rowCount / 2].text = "Session changed " + std::to_string(++turn);
        while (QLayoutItem* item = column->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const auto& entry : list)
            column->addWidget(new QLabel(QString::fromStdString(entry.text)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(plainLayoutRebuild)->Unit(benchmark::kMicrosecond);

} // namespace
