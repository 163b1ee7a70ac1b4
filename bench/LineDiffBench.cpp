// The line diff of one file edit beside GNU diff on the same texts. Ours: LineDiff::fileDiff
// on the two texts in memory, with the patch limit the sessions use. Plain: `diff -u` on the
// same texts in files, started as a child process and its output read whole. Three pairs: a
// 20,000-line file with 1% of its lines changed at random (its changed middle passes the
// 20,000-line guard, so ours replaces it as a block), an 8,000-line file changed the same way
// (searched), and 5,000 against 5,000 unrelated lines. Compare the times of ours and plain for
// the same pair in one run.
#include "Ambrel/Store/LineDiff.hpp"
#include "Platform/ProcessRun.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t patchLimit = 200'000;

std::string codeLine(const std::string& tag, int index)
{
    return "    auto " + tag + std::to_string(index) + " = compute(" + std::to_string(index * 7) + ", \"step\"); // " + tag + "\n";
}

struct TextPair {
    std::string oldText;
    std::string newText;
    std::filesystem::path oldFile;
    std::filesystem::path newFile;
};

// The folder of the texts that diff reads, removed when the program ends.
const std::filesystem::path& textFolder()
{
    static const struct Folder {
        std::filesystem::path path = std::filesystem::temp_directory_path() / ("ambrel-bench-linediff-" + std::to_string(::getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() { std::filesystem::remove_all(path); }
    } folder;
    return folder.path;
}

TextPair writtenPair(const std::string& name, std::string oldText, std::string newText)
{
    const auto& folder = textFolder();
    TextPair pair{std::move(oldText), std::move(newText), folder / (name + ".old"), folder / (name + ".new")};
    std::ofstream(pair.oldFile, std::ios::binary) << pair.oldText;
    std::ofstream(pair.newFile, std::ios::binary) << pair.newText;
    return pair;
}

TextPair onePercentChanged(const std::string& name, int lineCount)
{
    std::mt19937 random(static_cast<unsigned>(lineCount));
    std::set<int> changed;
    while (static_cast<int>(changed.size()) < lineCount / 100)
        changed.insert(std::uniform_int_distribution<int>(0, lineCount - 1)(random));
    std::string oldText;
    std::string newText;
    for (int index = 0; index < lineCount; ++index) {
        oldText += codeLine("value", index);
        newText += changed.contains(index) ? codeLine("changed", index) : codeLine("value", index);
    }
    return writtenPair(name, std::move(oldText), std::move(newText));
}

const TextPair& largeFile()
{
    static const TextPair pair = onePercentChanged("large", 20'000);
    return pair;
}

const TextPair& mediumFile()
{
    static const TextPair pair = onePercentChanged("medium", 8'000);
    return pair;
}

const TextPair& unrelated()
{
    static const TextPair pair = [] {
        std::string oldText;
        std::string newText;
        for (int index = 0; index < 5'000; ++index) {
            oldText += codeLine("before", index);
            newText += codeLine("after", index);
        }
        return writtenPair("unrelated", std::move(oldText), std::move(newText));
    }();
    return pair;
}

void ours(benchmark::State& state, const TextPair& pair)
{
    for (auto _ : state) {
        auto diff = Ambrel::Store::LineDiff::fileDiff("f.txt", pair.oldText, pair.newText, patchLimit);
        benchmark::DoNotOptimize(diff);
    }
    const auto diff = Ambrel::Store::LineDiff::fileDiff("f.txt", pair.oldText, pair.newText, patchLimit);
    state.counters["additions"] = static_cast<double>(diff.additions);
    state.counters["patchBytes"] = static_cast<double>(diff.patch.size());
}

void plain(benchmark::State& state, const TextPair& pair)
{
    std::size_t outputBytes = 0;
    for (auto _ : state) {
        auto result = Platform::runProcessToCompletion(
            {"/usr/bin/diff", {"-u", pair.oldFile.string(), pair.newFile.string()}});
        if (!result.exit)
            throw std::runtime_error(result.launchError);
        outputBytes = result.standardOutput.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["patchBytes"] = static_cast<double>(outputBytes);
}

void oursLargeFile(benchmark::State& state)
{
    ours(state, largeFile());
}
void plainLargeFile(benchmark::State& state)
{
    plain(state, largeFile());
}
void oursMediumFile(benchmark::State& state)
{
    ours(state, mediumFile());
}
void plainMediumFile(benchmark::State& state)
{
    plain(state, mediumFile());
}
void oursUnrelated(benchmark::State& state)
{
    ours(state, unrelated());
}
void plainUnrelated(benchmark::State& state)
{
    plain(state, unrelated());
}

} // namespace

BENCHMARK(oursLargeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(plainLargeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(oursMediumFile)->Unit(benchmark::kMillisecond);
BENCHMARK(plainMediumFile)->Unit(benchmark::kMillisecond);
BENCHMARK(oursUnrelated)->Unit(benchmark::kMillisecond);
BENCHMARK(plainUnrelated)->Unit(benchmark::kMillisecond);
