// 300 grabs of a 1920×1080 Xvfb screen through X11Display (pointer drawn in, as streams do)
// beside ffmpeg's x11grab reading the same server as fast as it can. Compare the two rates in
// one run: the ratio is what matters.
#include "Platform/ChildProcess.hpp"
#include "Platform/Desktop/X11Display.hpp"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int frameCount = 300;

// An Xvfb server of 1920×1080 on a free display for the whole run.
struct GrabServer {
    GrabServer()
        : server(Platform::ChildProcessOptions{"/usr/bin/Xvfb",
              {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, std::nullopt, std::nullopt,
              Platform::ChildStream::Null, Platform::ChildStream::Pipe, Platform::ChildStream::Null})
    {
        std::string number;
        char c = 0;
        while (number.empty() || number.back() != '\n') {
            pollfd readable{server.output().get(), POLLIN, 0};
            if (::poll(&readable, 1, 10000) != 1 || ::read(server.output().get(), &c, 1) != 1)
                throw std::runtime_error("Xvfb did not start");
            number += c;
        }
        number.pop_back();
        display = ":" + number;
    }

    Platform::ChildProcess server;
    std::string display;
};

GrabServer& grabServer()
{
    static GrabServer server;
    return server;
}

void grabber(benchmark::State& state)
{
    auto display = Platform::Desktop::X11Display::open(grabServer().display);
    auto grabber = display->grabber();
    for (auto _ : state) {
        for (int index = 0; index < frameCount; ++index) {
            if (grabber->grabArea(0, 0, 1920, 1080, true) != Platform::Desktop::X11Display::Grabber::Result::Grabbed)
                throw std::runtime_error("grab failed");
            benchmark::DoNotOptimize(grabber->pixels().bgra.data());
        }
    }
    state.counters["fps"] = benchmark::Counter(double(frameCount) * state.iterations(), benchmark::Counter::kIsRate);
}

void ffmpegProgram(benchmark::State& state)
{
    const std::string command = "ffmpeg -v error -f x11grab -framerate 1000 -video_size 1920x1080 -i "
        + grabServer().display + " -frames:v " + std::to_string(frameCount) + " -f null -";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("ffmpeg failed");
    }
    state.counters["fps"] = benchmark::Counter(double(frameCount) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(grabber)->Name("X11Display/300x1080p")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ffmpegProgram)->Name("ffmpeg-x11grab/300x1080p")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
