// A read of the user defaults (as the windows' thread makes one) while another thread stores a
// value and waits for its fsync in a loop, as the prompt template editor does on every keystroke.
// Ours: Platform::UserDefaults, whose reads take a snapshot and whose writer holds no lock a
// reader takes. Plain: a map under a mutex, the same write and fsync done outside the lock, the
// floor for ours. Locked: the same map with the write and fsync under the mutex the reads take,
// the shape the store had before. Each reports the read's median, 99th percentile and worst
// time in milliseconds; compare the three in one run, on a disk where fsync waits.
#include "Platform/AtomicFile.hpp"
#include "Platform/UserDefaults.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int reads = 20000;
// Time between reads, so that the reads spread over many writes.
constexpr auto readGap = std::chrono::microseconds(50);

// A settings file of ordinary size: fifty keys beside the edited template.
nlohmann::json settings()
{
    nlohmann::json document = nlohmann::json::object();
    for (int index = 0; index < 50; ++index)
        document["setting-" + std::to_string(index)] = "value of setting " + std::to_string(index);
    document["serverURL"] = "https://service.example";
    return document;
}

// A folder for the file on the disk the benchmark runs from, removed at the end.
struct Folder {
    std::filesystem::path path = std::filesystem::current_path() / ("user-defaults-bench-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() { std::filesystem::remove_all(path); }
};

void spin(Clock::duration gap)
{
    const auto until = Clock::now() + gap;
    while (Clock::now() < until) {
    }
}

// Times `read` between gaps while `write` runs in a loop on another thread.
template <typename Read, typename Write>
void measure(benchmark::State& state, Read read, Write write)
{
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> writes{0};
    std::thread writer([&] {
        for (std::int64_t index = 0; !stop; ++index) {
            write("keystroke " + std::to_string(index));
            ++writes;
        }
    });
    std::vector<double> times;
    times.reserve(reads);
    for (auto _ : state) {
        spin(readGap);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(read());
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        times.push_back(elapsed.count() * 1000);
    }
    stop = true;
    writer.join();
    std::sort(times.begin(), times.end());
    const auto at = [&](double share) { return times[static_cast<std::size_t>(share * static_cast<double>(times.size() - 1))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = times.back();
    state.counters["writes"] = static_cast<double>(writes.load());
}

void oursReadWhileWriting(benchmark::State& state)
{
    Folder folder;
    Platform::UserDefaults defaults(folder.path / "defaults.json");
    const nlohmann::json document = settings();
    for (const auto& [key, value] : document.items())
        defaults.set(key, value);
    defaults.flush();
    measure(
        state, [&] { return defaults.string("serverURL"); },
        [&](const std::string& text) {
            defaults.set("PromptTemplate", text);
            defaults.flush();
        });
}

// The map and file of the two plain shapes.
struct PlainDefaults {
    Folder folder;
    std::mutex mutex;
    std::map<std::string, nlohmann::json, std::less<>> values = settings().get<std::map<std::string, nlohmann::json, std::less<>>>();

    std::optional<std::string> read()
    {
        std::lock_guard lock(mutex);
        const auto found = values.find("serverURL");
        return found == values.end() ? std::nullopt : std::optional<std::string>(found->second.get<std::string>());
    }
    void writeFile(const nlohmann::json& document)
    {
        Platform::writeFileAtomically(folder.path / "defaults.json", document.dump(2) + "\n", 0600);
    }
};

void plainReadWhileWriting(benchmark::State& state)
{
    PlainDefaults plain;
    measure(
        state, [&] { return plain.read(); },
        [&](const std::string& text) {
            nlohmann::json document;
            {
                std::lock_guard lock(plain.mutex);
                plain.values["PromptTemplate"] = text;
                document = plain.values;
            }
            plain.writeFile(document);
        });
}

void lockedReadWhileWriting(benchmark::State& state)
{
    PlainDefaults plain;
    measure(
        state, [&] { return plain.read(); },
        [&](const std::string& text) {
            std::lock_guard lock(plain.mutex);
            plain.values["PromptTemplate"] = text;
            plain.writeFile(plain.values);
        });
}

} // namespace

BENCHMARK(oursReadWhileWriting)->Iterations(reads)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(plainReadWhileWriting)->Iterations(reads)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(lockedReadWhileWriting)->Iterations(reads)->UseManualTime()->Unit(benchmark::kMicrosecond);
