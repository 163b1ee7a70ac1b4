// One "vm_exec" of "true" through a workspace execution of the real component (a bounded
// request, a shell and its process group inside the component, the answer back): ours; the
// same command run directly with Shell::run: plain. Compare the items-per-second figures of one
// run.
#include "ExecutionHarness.hpp"

#include "Ambrel/Support/Shell.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace TestSupport::Execution;
using Foundation::JSONValue;

asio::awaitable<JSONValue> execTrue(std::shared_ptr<GuestWorkerExecution> execution)
{
    JSONValue params = JSONValue::object({{"command", "true"}});
    auto asking = execution->request("vm_exec", std::move(params), std::chrono::seconds(30));
    co_return co_await std::move(asking);
}

void throughExecution(benchmark::State& state)
{
    RunningContext context;
    {
        Harness host(context.executor());
        host.installRealComponent();
        const std::shared_ptr<GuestWorkerExecution> execution = host.workspaceExecution();
        context.wait(execution->start());
        for (auto _ : state)
            benchmark::DoNotOptimize(context.wait(execTrue(execution)));
        context.wait(execution->close());
    }
    state.SetItemsProcessed(state.iterations());
}

void shellRun(benchmark::State& state)
{
    RunningContext context;
    for (auto _ : state)
        benchmark::DoNotOptimize(context.wait(Ambrel::Support::Shell::run("/bin/sh", {"-c", "true"})));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(throughExecution)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(shellRun)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
