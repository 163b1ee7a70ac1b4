// Round trip of a large timeline-like document through JSONValue beside nlohmann-json doing
// the same parse and dump. Compare the two times in one run: the ratio is what matters.
#include "Foundation/JSONValue.hpp"
#include "TimelineDocument.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

std::string timelineDocument()
{
    nlohmann::json items = nlohmann::json::array();
    for (int index = 0; index < 10000; ++index) {
        items.push_back(timelineItem(index));
    }
    return nlohmann::json{{"items", items}}.dump();
}

const std::string& document()
{
    static const std::string text = timelineDocument();
    return text;
}

void JSONValueRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        const auto value = Foundation::JSONValue::parse(document());
        benchmark::DoNotOptimize(value.compactString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

void NlohmannRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        const auto value = nlohmann::json::parse(document());
        benchmark::DoNotOptimize(value.dump());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

} // namespace

BENCHMARK(JSONValueRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannRoundTrip)->Unit(benchmark::kMillisecond);
