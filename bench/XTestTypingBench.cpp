// Types 4,096 UTF-16 units of mixed text (ASCII, accents, CJK, emoji) into an xterm on Xvfb
// through X11InputInjector, beside `xdotool type --delay 0` of the same text in the same run.
// The rate is what counts: a batch must end well inside its lease. Each line that reaches the
// terminal is compared with the text afterwards; "intact" counts the copies of the text that
// came through unchanged.
#include "Platform/ChildProcess.hpp"
#include "Platform/Desktop/X11Display.hpp"
#include "Platform/Desktop/X11InputInjector.hpp"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// 4,096 UTF-16 units: the pattern's characters take one unit each, the emoji two.
std::string mixedText()
{
    // Lines stay short: a terminal keeps at most 4,096 bytes of a line it has not yet read.
    const std::string pattern = "Hello wörld, naïve café 漢字と仮名 😀 déjà vu 日本語 ✓\n";
    std::string text;
    std::size_t units = 0;
    // The last unit ends the last line, so that the terminal passes it on.
    for (std::size_t offset = 0; units < 4095; offset = (offset + 1) % pattern.size()) {
        const auto lead = static_cast<unsigned char>(pattern[offset]);
        if ((lead & 0xC0) == 0x80)
            continue;
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t charUnits = length == 4 ? 2 : 1;
        if (units + charUnits > 4095)
            break;
        text += pattern.substr(offset, length);
        units += charUnits;
    }
    text.append(4096 - units, '\n');
    return text;
}

// Xvfb with one xterm that appends each typed line to a file.
struct TypingDesk {
    TypingDesk()
        : folder(std::filesystem::temp_directory_path() / ("typing-bench-" + std::to_string(::getpid())))
        , server(Platform::ChildProcessOptions{"/usr/bin/Xvfb",
              {"-displayfd", "1", "-screen", "0", "1512x982x24", "-nolisten", "tcp"}, std::nullopt, std::nullopt,
              Platform::ChildStream::Null, Platform::ChildStream::Pipe, Platform::ChildStream::Null})
    {
        std::filesystem::create_directories(folder);
        std::string number;
        char c = 0;
        while (number.empty() || number.back() != '\n') {
            pollfd readable{server.output().get(), POLLIN, 0};
            if (::poll(&readable, 1, 10000) != 1 || ::read(server.output().get(), &c, 1) != 1)
                throw std::runtime_error("Xvfb did not start");
            number += c;
        }
        number.pop_back();
        displayName = ":" + number;
        ::setenv("DISPLAY", displayName.c_str(), 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        terminal.emplace(Platform::ChildProcessOptions{"/usr/bin/xterm",
            {"-u8", "-class", "TypingBench", "-e", "sh", "-c", "cat > lines"}, folder, std::nullopt,
            Platform::ChildStream::Null, Platform::ChildStream::Null, Platform::ChildStream::Null});
        display = Platform::Desktop::X11Display::open(displayName);
        injector = std::make_shared<Platform::Desktop::X11InputInjector>(display);
        for (int attempt = 0; attempt < 1000 && !window; ++attempt) {
            for (const auto& candidate : display->windows()) {
                if (candidate.appName == "TypingBench")
                    window = candidate.id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!window || !injector->activate(*window))
            throw std::runtime_error("xterm did not start");
        std::ofstream(folder / "text") << text;
    }

    ~TypingDesk()
    {
        if (!std::getenv("KEEP_TYPING_BENCH"))
            std::filesystem::remove_all(folder);
    }

    // How many copies of the text arrived intact since the last call, once the terminal had
    // the time to write them.
    int newCopies()
    {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::ifstream file(folder / "lines", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string fresh = all.substr(std::min(seenBytes, all.size()));
        seenBytes = all.size();
        int copies = 0;
        for (auto at = fresh.find(text); at != std::string::npos; at = fresh.find(text, at + text.size()))
            ++copies;
        return copies;
    }

    const std::string text = mixedText();
    std::filesystem::path folder;
    Platform::ChildProcess server;
    std::string displayName;
    std::optional<Platform::ChildProcess> terminal;
    std::shared_ptr<Platform::Desktop::X11Display> display;
    std::shared_ptr<Platform::Desktop::X11InputInjector> injector;
    std::optional<std::uint32_t> window;
    std::size_t seenBytes = 0;
};

TypingDesk& typingDesk()
{
    static TypingDesk desk;
    return desk;
}

void report(benchmark::State& state)
{
    state.counters["intact"] = typingDesk().newCopies();
    state.counters["units/s"] = benchmark::Counter(4096.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void injector(benchmark::State& state)
{
    auto& desk = typingDesk();
    for (auto _ : state) {
        desk.injector->type(desk.text);
    }
    report(state);
}

void xdotoolProgram(benchmark::State& state)
{
    auto& desk = typingDesk();
    const std::string command = "xdotool type --delay 0 --file " + (desk.folder / "text").string();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("xdotool failed");
    }
    report(state);
}

} // namespace

BENCHMARK(injector)->Name("X11InputInjector/type4096")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(xdotoolProgram)->Name("xdotool-type/4096")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
