// A preview's log taking a service's output in steady state beside a plain string doing the
// same append and cut by bytes. Ours: PreviewLog::appendOutput, which keeps the log within
// 30,000 user-perceived characters. Plain: std::string append, cut to the last 20,000 bytes past
// 30,000 bytes. Chunks of 1 KiB, ASCII or two-byte characters; compare ours and plain for the
// same chunks in one run.
#include "Ambrel/Tunnels/PreviewLog.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string chunkOf(bool accented)
{
    std::string chunk;
    while (chunk.size() < 1024)
        chunk += accented ? "r\u00e9ponse pr\u00eate \u00e0 l'\u00e9coute\n" : "GET /assets/app.js 200 in 3ms\n";
    return chunk;
}

void oursAppendOutput(benchmark::State& state)
{
    const std::string chunk = chunkOf(state.range(0) != 0);
    Ambrel::Tunnels::PreviewLog log;
    for (auto _ : state) {
        log.appendOutput(chunk);
        benchmark::DoNotOptimize(log.text().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}

void plainAppendByBytes(benchmark::State& state)
{
    const std::string chunk = chunkOf(state.range(0) != 0);
    std::string log;
    for (auto _ : state) {
        log += chunk;
        if (log.size() > Ambrel::Tunnels::PreviewLog::maxCharacters)
            log.erase(0, log.size() - Ambrel::Tunnels::PreviewLog::keptCharacters);
        benchmark::DoNotOptimize(log.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}

} // namespace

BENCHMARK(oursAppendOutput)->Arg(0)->Arg(1);
BENCHMARK(plainAppendByBytes)->Arg(0)->Arg(1);
