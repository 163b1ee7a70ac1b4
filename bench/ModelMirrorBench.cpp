// The bridge from the model's threads to the GUI thread. A producer thread makes 100,000
// changes of one field, and the GUI thread runs its event loop until it holds the last: through
// the mirror's mailbox (one wake per batch), beside one queued call per change. Then 10,000
// timeline operations, one per handler call: in ordered batches, beside one queued call each.
// Compare the times of each pair (goals: the mirror at least 10 times faster, the batches at
// least 3 times).
#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UIModels/Shell/MirrorMailbox.hpp"
#include "AmbrelProtocol/TimelineItem.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Ambrel::UI::ModelField;
using Ambrel::UI::ModelMirror;
using Ambrel::UI::ModelState;
using AmbrelProtocol::TimelineOp;

constexpr int changeCount = 100'000;
constexpr int opCount = 10'000;

void ensureApplication()
{
    static int argc = 1;
    static char name[] = "ModelMirrorBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

// Runs the GUI thread's loop until `done` holds; `produce` runs on a thread of its own.
template <typename Produce, typename Done>
void runGui(Produce produce, Done done)
{
    std::thread producer(produce);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    producer.join();
}

std::string changeText(int number)
{
    return std::to_string(number);
}

void BM_FieldThroughMirror(benchmark::State& state)
{
    ensureApplication();
    const std::string last = changeText(changeCount - 1);
    for (auto _ : state) {
        ModelMirror mirror;
        runGui(
            [&] {
                for (int number = 0; number < changeCount; ++number)
                    mirror.mailbox()->put(ModelField::LastError,
                        [text = changeText(number)](ModelState& model) mutable { model.lastError = std::move(text); });
            },
            [&] { return mirror.state().lastError == last; });
    }
}
BENCHMARK(BM_FieldThroughMirror)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FieldOneQueuedCallEach(benchmark::State& state)
{
    ensureApplication();
    const std::string last = changeText(changeCount - 1);
    for (auto _ : state) {
        QObject receiver;
        std::optional<std::string> held;
        runGui(
            [&] {
                for (int number = 0; number < changeCount; ++number)
                    QMetaObject::invokeMethod(
                        &receiver, [&held, text = changeText(number)] { held = text; }, Qt::QueuedConnection);
            },
            [&] { return held == last; });
    }
}
BENCHMARK(BM_FieldOneQueuedCallEach)->Unit(benchmark::kMillisecond)->UseRealTime();

TimelineOp appendOp(int number)
{
    return TimelineOp{TimelineOp::AppendText{"item", number, "text"}};
}

void BM_TimelineInBatches(benchmark::State& state)
{
    ensureApplication();
    for (auto _ : state) {
        QObject context;
        const auto gate = std::make_shared<Ambrel::UI::GuiGate>(&context);
        std::vector<TimelineOp> received;
        Ambrel::UI::OrderedBatches<TimelineOp>* queue = nullptr;
        Ambrel::UI::OrderedBatches<TimelineOp> ops([&] {
            gate->post([&] {
                auto batch = queue->take();
                received.insert(received.end(), batch.begin(), batch.end());
            });
        });
        queue = &ops;
        runGui(
            [&] {
                for (int number = 0; number < opCount; ++number)
                    ops.push({appendOp(number)});
            },
            [&] { return received.size() == static_cast<std::size_t>(opCount); });
        gate->close();
    }
}
BENCHMARK(BM_TimelineInBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TimelineOneQueuedCallEach(benchmark::State& state)
{
    ensureApplication();
    for (auto _ : state) {
        QObject receiver;
        std::vector<TimelineOp> received;
        runGui(
            [&] {
                for (int number = 0; number < opCount; ++number)
                    QMetaObject::invokeMethod(
                        &receiver, [&received, op = appendOp(number)] { received.push_back(op); },
                        Qt::QueuedConnection);
            },
            [&] { return received.size() == static_cast<std::size_t>(opCount); });
    }
}
BENCHMARK(BM_TimelineOneQueuedCallEach)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
