// 300 frames of 1920×1080 BGRA through H264Encoder (conversion to NV12 included) beside the
// ffmpeg program encoding the same frames with the same x264 settings from a pipe. Compare
// the two rates in one run: the ratio is what matters.
#include "Platform/Desktop/H264Encoder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

// Times two encoders on one shared synthetic clip. canvas draws a single wide picture once, and
// frame returns a view into it, so making a frame copies no pixels. Both benchmarks call canvas
// before their loop to keep the drawing out of the measured time. Both also start a new encoder in
// each iteration, so its start and shutdown are measured along with the 300 frames.
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frameCount = 300;
constexpr int scrollPerFrame = 4;
// 300 steps of 4 pixels widen the canvas to 3,120. The last frame starts at pixel 299 × 4 = 1,196
// and ends at 3,116, so each view stays inside its row.
constexpr int canvasWidth = width + frameCount * scrollPerFrame;

// A wide canvas like a screen of text on a gradient; frame n is the view scrolled by n steps.
const std::vector<std::uint8_t>& canvas()
{
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> result(static_cast<std::size_t>(canvasWidth) * height * 4);
        std::uint32_t seed = 12345;
        std::vector<bool> glyphs(static_cast<std::size_t>(canvasWidth / 8) * (height / 16));
        for (auto&& glyph : glyphs) {
            seed = seed * 1664525 + 1013904223;
            glyph = (seed >> 24) % 3 == 0;
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < canvasWidth; ++x) {
                std::uint8_t* pixel = &result[(static_cast<std::size_t>(y) * canvasWidth + x) * 4];
                // The height test must precede the lookup: glyphs has 1080 / 16 = 67 rows, and y =
                // 1079 would ask for row 67, one past the last.
                const bool ink = y < height * 2 / 3 && (x % 8) < 6 && (y % 16) < 12
                    && glyphs[static_cast<std::size_t>(y / 16) * (canvasWidth / 8) + x / 8];
                pixel[0] = ink ? 20 : static_cast<std::uint8_t>(180 + x % 64);
                pixel[1] = ink ? 20 : static_cast<std::uint8_t>(160 + y % 80);
                pixel[2] = ink ? 30 : 200;
                pixel[3] = 255;
            }
        }
        return result;
    }();
    return pixels;
}

Platform::Desktop::H264Encoder::Frame frame(int index)
{
    const auto& pixels = canvas();
    const std::size_t offset = static_cast<std::size_t>(index) * scrollPerFrame * 4;
    // The stride is that of the canvas, 12,480 bytes, although a visible row has only 7,680. The
    // span points into the static canvas and stays valid after the return.
    return {std::span(pixels).subspan(offset), width, height, static_cast<std::ptrdiff_t>(canvasWidth) * 4};
}

void encoder(benchmark::State& state)
{
    canvas();
    for (auto _ : state) {
        // Declared before the encoder, whose callback adds to it by reference, so that it outlives
        // the encoder.
        std::size_t bytes = 0;
        Platform::Desktop::H264Encoder encoder(width, height, 30, std::nullopt, 0.5,
            [&bytes](Platform::Desktop::H264Encoder::Output output) { bytes += output.data.size(); });
        for (int index = 0; index < frameCount; ++index)
            encoder.encode(frame(index), std::chrono::steady_clock::time_point(index * std::chrono::microseconds(33'333)));
        encoder.invalidate();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["fps"] = benchmark::Counter(double(frameCount) * state.iterations(), benchmark::Counter::kIsRate);
}

void ffmpegProgram(benchmark::State& state)
{
    canvas();
    for (auto _ : state) {
        FILE* pipe = popen("ffmpeg -v error -f rawvideo -pix_fmt bgra -s 1920x1080 -r 30 -i - -c:v libx264 "
                           "-preset veryfast -tune zerolatency -profile:v main -bf 0 -pix_fmt nv12 -f null -",
            "w");
        if (!pipe)
            throw std::runtime_error("cannot start ffmpeg");
        for (int index = 0; index < frameCount; ++index) {
            const auto view = frame(index);
            // ffmpeg expects tightly packed rows, so the 1,200 canvas pixels between one visible
            // row and the next are left out.
            for (int row = 0; row < height; ++row)
                std::fwrite(view.pixels.data() + row * view.bytesPerRow, 1, width * 4, pipe);
        }
        // pclose ends ffmpeg's input and waits for it to exit, so the encoding of the last frames
        // is timed too.
        if (pclose(pipe) != 0)
            throw std::runtime_error("ffmpeg failed");
    }
    state.counters["fps"] = benchmark::Counter(double(frameCount) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(encoder)->Name("H264Encoder/300x1080p")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ffmpegProgram)->Name("ffmpeg/300x1080p")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
