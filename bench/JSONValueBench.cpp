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

// Two equal objects of 4,000 keys, one spelled in normalization form C and one in form D,
// compared through JSONValue beside nlohmann-json comparing two copies of one spelling.
namespace {

constexpr int normalFormKeys = 4000;

std::string keyedDocument(const char* accentedE)
{
    nlohmann::json object = nlohmann::json::object();
    for (int index = 0; index < normalFormKeys; ++index)
        object[std::string("cl") + accentedE + "-" + std::to_string(index)] = index;
    return object.dump();
}

const std::string& composedKeys()
{
    static const std::string text = keyedDocument("\u00e9");
    return text;
}

const std::string& decomposedKeys()
{
    static const std::string text = keyedDocument("e\u0301");
    return text;
}

void JSONValueEqualAcrossNormalForms(benchmark::State& state)
{
    for (auto _ : state) {
        // Fresh values each time, so that no index built before is reused.
        state.PauseTiming();
        const auto composed = Foundation::JSONValue::parse(composedKeys());
        const auto decomposed = Foundation::JSONValue::parse(decomposedKeys());
        state.ResumeTiming();
        benchmark::DoNotOptimize(composed == decomposed);
        benchmark::DoNotOptimize(decomposed == composed);
    }
}

void NlohmannEqualInOneForm(benchmark::State& state)
{
    const auto first = nlohmann::json::parse(composedKeys());
    const auto second = nlohmann::json::parse(composedKeys());
    for (auto _ : state) {
        benchmark::DoNotOptimize(first == second);
        benchmark::DoNotOptimize(second == first);
    }
}

void JSONValueLookUpAbsentKeys(benchmark::State& state)
{
    const auto object = Foundation::JSONValue::parse(decomposedKeys());
    for (auto _ : state) {
        for (int index = 0; index < normalFormKeys; ++index)
            benchmark::DoNotOptimize(object["absent-" + std::to_string(index)]);
    }
}

void NlohmannLookUpAbsentKeys(benchmark::State& state)
{
    const auto object = nlohmann::json::parse(decomposedKeys());
    for (auto _ : state) {
        for (int index = 0; index < normalFormKeys; ++index)
            benchmark::DoNotOptimize(object.find("absent-" + std::to_string(index)));
    }
}

} // namespace

BENCHMARK(JSONValueEqualAcrossNormalForms)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannEqualInOneForm)->Unit(benchmark::kMillisecond);
BENCHMARK(JSONValueLookUpAbsentKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannLookUpAbsentKeys)->Unit(benchmark::kMillisecond);
