// A viewer's whole picture road for 300 frames of 1920×1080: DesktopVideo decodes the stream
// frames, scales each picture to 1280×720 BGRA and hands it on, and QPainter draws it onto an
// offscreen image. Beside it, in the same run, the ffmpeg program decodes the same stream as
// Annex B to its null muxer with the same thread count, timed from outside. The counter
// "ratio" of the first is its frame rate over ffmpeg's; the goal is at least 0.5.
#include "Ambrel/Screen/DesktopVideo.hpp"
#include "Platform/Desktop/H264Encoder.hpp"
#include "VideoPattern.hpp"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using AmbrelProtocol::StreamFrame;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frameCount = 300;
// Given both to DesktopVideo and to ffmpeg's -threads, so that the two decode on equal terms.
constexpr int threads = 4;

// Owns the temporary file and deletes it when destroyed. Declaring the move constructor also rules
// out copies, so two objects cannot both own one file. A default-built Stream has an empty path
// and deletes nothing.
struct Stream {
    Stream() = default;
    Stream(Stream&&) = default;
    ~Stream()
    {
        if (!annexB.empty())
            std::filesystem::remove(annexB);
    }
    std::vector<StreamFrame> frames;
    std::filesystem::path annexB;
};

void appendAnnexB(std::string& out, std::span<const std::uint8_t> unit)
{
    // The length must be given: the literal begins with zero bytes and would otherwise be read as
    // an empty string.
    out.append("\0\0\0\1", 4);
    out.append(reinterpret_cast<const char*>(unit.data()), unit.size());
}

// Encoded once with the application's encoder, as stream frames and as an Annex B file.
const Stream& stream()
{
    static const Stream made = [] {
        Stream result;
        std::string annexB;
        const TestSupport::MovingPattern pattern(width, height);
        Platform::Desktop::H264Encoder encoder(width, height, 30, std::nullopt, 0.5,
            [&](Platform::Desktop::H264Encoder::Output output) {
                // Parameter sets go ahead of the frame they came with, in both forms, because a
                // decoder needs them before the pictures that use them.
                if (output.parameterSets && !output.parameterSets->empty()) {
                    StreamFrame::VideoFormat format{1, width, height, {}};
                    for (const auto& set : *output.parameterSets) {
                        format.parameterSets.emplace_back(set);
                        appendAnnexB(annexB, set);
                    }
                    result.frames.push_back(StreamFrame{format});
                }
                // The encoder's data is a row of units, each behind a four-byte big-endian length,
                // where Annex B wants start codes. The bytes 00 00 01 2C give length 300, so the
                // unit is bytes 4 to 303 and the next length is read at 304. The cast on the first
                // byte keeps its shift by 24 out of a signed int's sign bit.
                for (std::size_t offset = 0; offset + 4 <= output.data.size();) {
                    const std::size_t length = (std::size_t{output.data[offset]} << 24) | (output.data[offset + 1] << 16)
                        | (output.data[offset + 2] << 8) | output.data[offset + 3];
                    appendAnnexB(annexB, std::span(output.data).subspan(offset + 4, length));
                    offset += 4 + length;
                }
                // The data is moved away here, so this must follow the loop that reads it.
                result.frames.push_back(StreamFrame{StreamFrame::VideoFrame{
                    1, output.keyframe, output.ptsMicros, Foundation::Bytes(std::move(output.data))}});
            });
        for (int index = 0; index < frameCount; ++index) {
            const auto pixels = pattern.frame(index);
            // The times are made up from the index, 33,333 µs apart or about 30 frames a second,
            // so the stream does not depend on how fast the encoder runs. A row is width times 4,
            // or 7,680 bytes.
            encoder.encode({pixels, width, height, width * 4},
                std::chrono::steady_clock::time_point(index * std::chrono::microseconds(33'333)));
        }
        encoder.invalidate();
        // The process ID keeps two runs at the same time from sharing a file.
        result.annexB = std::filesystem::temp_directory_path() / ("remote-video-bench-" + std::to_string(::getpid()) + ".h264");
        std::ofstream(result.annexB, std::ios::binary) << annexB;
        return result;
    }();
    return made;
}

// Set by ffmpegReference and read by desktopVideo; 0 means that the reference has not run, and the
// ratio is then left out.
double ffmpegFramesPerSecond = 0;

void desktopVideo(benchmark::State& state)
{
    // Fetched before the clock starts, so that encoding on first use is not timed.
    const auto& input = stream();
    QImage canvas(1280, 720, QImage::Format_RGB32);
    std::size_t pictures = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        pictures = 0;
        asio::io_context context;
        Ambrel::Screen::DesktopVideo video(context.get_executor(), [&](Platform::Desktop::VideoPicture picture) {
            // QImage only wraps the picture's bytes, so they must stay alive until drawImage
            // returns. Format_RGB32 is B, G, R and an ignored byte in memory on a little-endian
            // machine, which fits BGRA.
            const QImage image(picture.bytes->data(), picture.width, picture.height,
                static_cast<qsizetype>(picture.stride), QImage::Format_RGB32);
            QPainter painter(&canvas);
            painter.drawImage(QPoint(0, 0), image);
            ++pictures;
        }, threads);
        // Set before the first frame goes in, so that the scaling applies from the start.
        video.setBounds({1280, 720});
        for (const auto& frame : input.frames)
            video.apply(frame);
        asio::co_spawn(context, video.settled(), asio::detached);
        // Returns once the context has no work left, so pictures is complete when it is read.
        context.run();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // pictures restarts at 0 in each iteration, so this checks the last one.
    if (pictures != frameCount)
        state.SkipWithError(("decoded " + std::to_string(pictures) + " pictures").c_str());
    state.counters["fps"] = benchmark::Counter(double(frameCount) * state.iterations(), benchmark::Counter::kIsRate);
    // The library works out the fps rate itself, so the ratio needs its own elapsed time. With 3
    // iterations, 900 pictures in 4.5 s are 200 a second; against 400 for ffmpeg the ratio is 0.5.
    if (ffmpegFramesPerSecond > 0)
        state.counters["ratio"] = double(frameCount) * state.iterations() / elapsed / ffmpegFramesPerSecond;
}

// Times ffmpeg from outside once more, for the ratio, and checks that it decodes every frame.
void ffmpegReference(benchmark::State& state)
{
    const auto& input = stream();
    // ffprobe decodes the file and prints just the number of frames, so a damaged Annex B file is
    // noticed before anything is timed.
    const std::string count = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                              "-of csv=p=0 "
        + input.annexB.string();
    FILE* pipe = popen(count.c_str(), "r");
    char line[64] = {};
    const bool read = pipe && std::fgets(line, sizeof line, pipe);
    if (pipe)
        pclose(pipe);
    if (!read || std::stoi(line) != frameCount)
        state.SkipWithError("ffmpeg does not see every frame");
    // The input format is named because a raw H.264 file has no container. The null muxer discards
    // the pictures, so the time is decoding plus the program's start.
    const std::string command = "ffmpeg -v error -threads " + std::to_string(threads) + " -f h264 -i "
        + input.annexB.string() + " -f null -";
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("ffmpeg failed");
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ffmpegFramesPerSecond = double(frameCount) * state.iterations() / elapsed;
    state.counters["fps"] = ffmpegFramesPerSecond;
}

} // namespace

// Must be registered before desktopVideo, which needs its figure; benchmarks run in the order of
// registration. Real time is used because the work happens in another process, whose CPU time
// would not be counted.
BENCHMARK(ffmpegReference)->Name("ffmpeg/300x1080p")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(desktopVideo)->Name("DesktopVideo/300x1080p-to-720p")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
