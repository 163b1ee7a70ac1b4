// Loading a Claude Code transcript beside the plain library doing the least the same input
// needs. Ours: ClaudeImport::load of a generated 50 MB transcript (user prompts, replies in
// several records of one message, tool calls, large tool results and progress lines) with the
// limit the import uses. Plain: the same file read line by line with std::getline and every
// line parsed with nlohmann::json. Compare the two times in one run; on a busy machine add
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.
#include "Ambrel/Store/ClaudeTranscriptConversion.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr std::size_t transcriptBytes = 50'000'000;

std::string words(std::mt19937& random, std::size_t count)
{
    static const char* const vocabulary[] = {"build", "the", "fails", "because", "linker", "cannot", "find", "symbol", "in",
        "module", "über", "naïve", "→", "fix", "test", "and", "then", "retry", "compile", "header"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(vocabulary) - 1);
    std::string text;
    for (std::size_t index = 0; index < count; ++index) {
        text += vocabulary[pick(random)];
        text += index % 17 == 16 ? "\n" : " ";
    }
    return text;
}

std::string timestamp(int second)
{
    char text[40];
    std::snprintf(text, sizeof text, "2025-06-01T%02d:%02d:%02d.%03dZ", (second / 3600) % 24, (second / 60) % 60, second % 60,
        second % 1000);
    return text;
}

// One exchange: a prompt, a reply spread over three records of one message, a tool call, its
// result and a few progress lines.
std::string exchange(std::mt19937& random, int index)
{
    const std::string number = std::to_string(index);
    const std::string cwd = "/home/me/projects/app";
    auto record = [&](nlohmann::json value) {
        value["cwd"] = cwd;
        value["sessionId"] = "3f2b8c1e-7d4a-4e5b-9c6d-1a2b3c4d5e6f";
        value["timestamp"] = timestamp(index);
        value["version"] = "1.0.0";
        return value.dump() + "\n";
    };
    std::string text;
    text += record({{"type", "user"}, {"uuid", "u-" + number}, {"message", {{"role", "user"}, {"content", words(random, 40)}}}});
    for (int part = 0; part < 3; ++part)
        text += record({{"type", "assistant"}, {"uuid", "a-" + number + "-" + std::to_string(part)},
            {"message", {{"id", "m-" + number}, {"role", "assistant"},
                {"content", nlohmann::json::array({{{"type", "text"}, {"text", words(random, 60)}}})}}}});
    text += record({{"type", "assistant"}, {"uuid", "t-" + number},
        {"message", {{"id", "m-" + number}, {"role", "assistant"},
            {"content", nlohmann::json::array({{{"type", "tool_use"}, {"id", "call-" + number}, {"name", "Edit"},
                {"input", {{"file_path", cwd + "/src/file" + number + ".cpp"}, {"old_string", words(random, 30)},
                    {"new_string", words(random, 30)}}}}})}}}});
    text += record({{"type", "user"}, {"uuid", "r-" + number},
        {"message", {{"role", "user"},
            {"content", nlohmann::json::array({{{"type", "tool_result"}, {"tool_use_id", "call-" + number},
                {"content", words(random, 400)}}})}}}});
    for (int tick = 0; tick < 3; ++tick)
        text += record({{"type", "progress"}, {"data", {{"elapsed", tick}, {"output", words(random, 20)}}}});
    return text;
}

const std::filesystem::path& transcriptFile()
{
    static const struct File {
        std::filesystem::path path = std::filesystem::temp_directory_path() / ("ambrel-bench-claude-" + std::to_string(::getpid()) + ".jsonl");
        File()
        {
            std::mt19937 random(27);
            std::ofstream stream(path, std::ios::binary);
            std::size_t written = 0;
            for (int index = 0; written < transcriptBytes; ++index) {
                const std::string text = exchange(random, index);
                stream << text;
                written += text.size();
            }
        }
        ~File() { std::filesystem::remove(path); }
    } file;
    return file.path;
}

void ours(benchmark::State& state)
{
    const auto& file = transcriptFile();
    for (auto _ : state) {
        auto loaded = Ambrel::Store::ClaudeImport::load(file, "/home/me/projects/app", 600, Foundation::Date{1'800'000'000}, "/home/me");
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(file)));
}

void plain(benchmark::State& state)
{
    const auto& file = transcriptFile();
    for (auto _ : state) {
        std::ifstream stream(file, std::ios::binary);
        std::string line;
        std::size_t objects = 0;
        while (std::getline(stream, line)) {
            const auto record = nlohmann::json::parse(line, nullptr, false);
            objects += record.is_object();
        }
        benchmark::DoNotOptimize(objects);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(file)));
}

} // namespace

BENCHMARK(ours)->Name("ClaudeImport::load 50 MB")->Unit(benchmark::kMillisecond);
BENCHMARK(plain)->Name("getline + nlohmann::json::parse 50 MB")->Unit(benchmark::kMillisecond);
