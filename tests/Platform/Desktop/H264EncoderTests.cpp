/*
 * Drives H264Encoder with generated frames and checks the units, timestamps and keyframes it hands
 * to its callback. Most tests go through RecordingEncoder, which keeps each output in a vector so
 * that it can be inspected after the frames were encoded. One test writes the recorded units to
 * disk, has a Python script join them into a stream and lets ffprobe and ffmpeg judge the result.
 * The last one uses the encoder from three threads at once and checks that nothing arrives after
 * invalidate returns.
 */
#include "Platform/Desktop/H264Encoder.hpp"

#include "HexText.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"
#include "VideoPattern.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <fstream>
#include <thread>

namespace H264EncoderTests {

namespace {

using Platform::Desktop::H264Encoder;
using namespace std::chrono_literals;

// Makes a time point that lies the given distance from the clock's epoch, so the number passed in
// can be compared directly with ptsMicros.
std::chrono::steady_clock::time_point at(std::chrono::microseconds time)
{
    return std::chrono::steady_clock::time_point(time);
}

// An encoder whose outputs are kept, fed with the moving pattern.
struct RecordingEncoder {
    // No bit rate is requested, so it follows from size, frame rate and the quality of 0.5. The
    // callback holds this, so a recorder must not be copied or moved once it is made.
    RecordingEncoder(int width, int height, int fps = 30)
        : width(width)
        , height(height)
        , pattern(width, height)
        , encoder(width, height, fps, std::nullopt, 0.5,
              [this](H264Encoder::Output output) { outputs.push_back(std::move(output)); })
    {
    }

    void encodeFrame(int index, std::chrono::microseconds time)
    {
        const auto pixels = pattern.frame(index);
        encoder.encode(H264Encoder::Frame{pixels, width, height, width * 4}, at(time));
    }

    int width;
    int height;
    TestSupport::MovingPattern pattern;
    // Declared before the encoder, so it is constructed first and destroyed after it: the callback
    // has a live vector for as long as the encoder exists.
    std::vector<H264Encoder::Output> outputs;
    H264Encoder encoder;
};

// Runs a program to its end, with a limit of 120 seconds. Callers test exit before asking whether
// it succeeded, because the result may hold no exit status.
Platform::ProcessRunResult run(std::string program, std::vector<std::string> arguments)
{
    Platform::ProcessRunRequest request;
    request.executable = std::move(program);
    request.arguments = std::move(arguments);
    request.timeout = std::chrono::milliseconds(120'000);
    return Platform::runProcessToCompletion(std::move(request));
}

// The unit type is in the low five bits of the first byte: 0x67 gives 7, a sequence parameter set,
// and 0x68 gives 8, a picture parameter set. An empty unit gives -1, which no real unit can have.
int nalType(const std::vector<std::uint8_t>& unit)
{
    return unit.empty() ? -1 : unit[0] & 0x1f;
}

} // namespace

TEST(H264Encoder, BitRateFollowsQualityOrTheRequestWithinBounds)
{
    struct Case {
        std::int64_t width, height, fps;
        std::optional<std::int64_t> requested;
        double quality;
        H264Encoder::BitRate expected;
    };
    // The expected triple is the rate, a quarter of it rounded down, and its double: 300'001 gives
    // 75'000 and 600'002. At quality 0.5 the first case is 1920 * 1080 * 30 * 0.12 = 7'464'960.
    // Quality-based rates stop at 400'000 below and 12'000'000 above, while requested ones are
    // held between 300'000 and 20'000'000.
    const Case cases[] = {
        {1920, 1080, 30, std::nullopt, 0.5, {7'464'960, 1'866'240, 14'929'920}},
        {1920, 1080, 30, std::nullopt, 1.0, {12'000'000, 3'000'000, 24'000'000}},
        {640, 480, 10, std::nullopt, 0.0, {400'000, 100'000, 800'000}},
        {1920, 1080, 30, 100'000, 0.5, {300'000, 75'000, 600'000}},
        {1920, 1080, 30, 300'001, 0.5, {300'001, 75'000, 600'002}},
        {1920, 1080, 30, 50'000'000, 0.5, {20'000'000, 5'000'000, 40'000'000}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(H264Encoder::bitRate(item.width, item.height, item.fps, item.requested, item.quality), item.expected)
            << item.width << "x" << item.height << " at " << item.fps << " fps, requested "
            << item.requested.value_or(-1) << ", quality " << item.quality;
    }
}

// The stream is checked by the FFmpeg programs, through a script that knows the units only
// from their description.
TEST(H264Encoder, OutsideDecoderReadsMainProfileFullRangeWithKeyframesEveryFourSeconds)
{
    constexpr int frameCount = 100;
    RecordingEncoder recorder(1600, 1038);
    for (int index = 0; index < frameCount; ++index)
        recorder.encodeFrame(index, index * 100'000us);
    recorder.encoder.invalidate();

    ASSERT_EQ(recorder.outputs.size(), static_cast<std::size_t>(frameCount));
    std::vector<int> keyframes;
    for (std::size_t index = 0; index < recorder.outputs.size(); ++index) {
        const auto& output = recorder.outputs[index];
        EXPECT_EQ(output.ptsMicros, index * 100'000);
        // Parameter sets come with keyframes and with no other frame, so a decoder can start at
        // any keyframe without having seen what came before.
        EXPECT_EQ(output.parameterSets.has_value(), output.keyframe) << "frame " << index;
        if (output.keyframe)
            keyframes.push_back(static_cast<int>(index));
    }
    // Frames are 100 ms apart although the encoder was told 30 fps, so 40 frames make four
    // seconds. Spacing counted in frames at 30 fps would be 120, and frame 0 would be the only
    // keyframe here.
    EXPECT_THAT(keyframes, testing::ElementsAre(0, 40, 80));
    const auto& sets = *recorder.outputs[0].parameterSets;
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(nalType(sets[0]), 7);
    EXPECT_EQ(nalType(sets[1]), 8);

    TestSupport::TemporaryFolder folder;
    const auto unitsPath = folder.path() / "units.jsonl";
    const auto streamPath = folder.path() / "stream.h264";
    {
        // The stream lives in a block of its own so that it is flushed and closed before the
        // script reads the file.
        std::ofstream units(unitsPath);
        for (const auto& output : recorder.outputs) {
            // Each output is one JSON object on its own line. The bytes go in as hex because a
            // JSON string cannot hold arbitrary binary data.
            nlohmann::json line = {{"keyframe", output.keyframe}, {"data", TestSupport::toHex(output.data)}};
            if (output.parameterSets) {
                line["parameterSets"] = nlohmann::json::array();
                for (const auto& set : *output.parameterSets)
                    line["parameterSets"].push_back(TestSupport::toHex(set));
            }
            units << line.dump() << '\n';
        }
    }
    const auto joined = run("/usr/bin/python3",
        {TestSupport::fixturePath("video/units-to-annexb.py").string(), unitsPath.string(), streamPath.string()});
    ASSERT_TRUE(joined.exit && joined.exit->succeeded()) << joined.standardError;

    const auto probed = run("/usr/bin/ffprobe",
        {"-v", "error", "-show_streams", "-show_frames", "-of", "json", streamPath.string()});
    ASSERT_TRUE(probed.exit && probed.exit->succeeded()) << probed.standardError;
    const auto report = nlohmann::json::parse(probed.standardOutput);
    ASSERT_EQ(report.at("streams").size(), 1u);
    const auto& stream = report.at("streams")[0];
    EXPECT_EQ(stream.at("codec_name"), "h264");
    EXPECT_EQ(stream.at("profile"), "Main");
    // Without B-frames the decoding order equals the presentation order, so frames come out as
    // they went in.
    EXPECT_EQ(stream.at("has_b_frames"), 0);
    // "pc" is FFmpeg's name for full range; limited range would read "tv".
    EXPECT_EQ(stream.at("color_range"), "pc");
    EXPECT_EQ(stream.at("width"), 1600);
    // 1038 is not a multiple of the 16-pixel macroblock, so 1040 rows are coded and the stream
    // must carry the cropping that hides the last two.
    EXPECT_EQ(stream.at("height"), 1038);
    const auto& frames = report.at("frames");
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(frameCount));
    std::vector<int> decodedKeyframes;
    for (std::size_t index = 0; index < frames.size(); ++index) {
        if (frames[index].at("key_frame") == 1)
            decodedKeyframes.push_back(static_cast<int>(index));
    }
    EXPECT_THAT(decodedKeyframes, testing::ElementsAre(0, 40, 80));

    const auto decoded = run("/usr/bin/ffmpeg", {"-v", "error", "-i", streamPath.string(), "-f", "null", "-"});
    ASSERT_TRUE(decoded.exit && decoded.exit->succeeded());
    // ffmpeg can report damaged data and still exit with success, so its error output has to be
    // empty as well.
    EXPECT_EQ(decoded.standardError, "");
}

TEST(H264Encoder, KeyframeRequestsBeforeOneFrameGiveOneKeyframe)
{
    RecordingEncoder recorder(64, 48);
    recorder.encodeFrame(0, 0us);
    recorder.encodeFrame(1, 10'000us);
    // Frame 0 is a keyframe without being asked. The two requests fall between frames 1 and 2 and
    // must merge: frame 2 answers both, and frame 3 shows that none is left over.
    recorder.encoder.forceKeyframe();
    recorder.encoder.forceKeyframe();
    recorder.encodeFrame(2, 20'000us);
    recorder.encodeFrame(3, 30'000us);

    ASSERT_EQ(recorder.outputs.size(), 4u);
    std::vector<bool> keyframes;
    for (const auto& output : recorder.outputs) {
        keyframes.push_back(output.keyframe);
        EXPECT_EQ(output.parameterSets.has_value(), output.keyframe);
    }
    EXPECT_THAT(keyframes, testing::ElementsAre(true, false, true, false));
    // A forced keyframe repeats the same parameter sets, so a decoder set up from the first ones
    // stays valid.
    EXPECT_EQ(recorder.outputs[2].parameterSets, recorder.outputs[0].parameterSets);
}

TEST(H264Encoder, PresentationTimesCountFromTheClockEpochInMicroseconds)
{
    RecordingEncoder recorder(64, 48);
    const auto pixels = recorder.pattern.frame(0);
    const H264Encoder::Frame frame{pixels, 64, 48, 64 * 4};
    recorder.encoder.encode(frame, at(-5000us));
    recorder.encoder.encode(frame, std::chrono::steady_clock::time_point(1'234'567'999ns));

    ASSERT_EQ(recorder.outputs.size(), 2u);
    // A time before the epoch is raised to 0 rather than wrapping, and fractions of a microsecond
    // are cut off, not rounded: 1'234'567'999 ns becomes 1'234'567.
    EXPECT_EQ(recorder.outputs[0].ptsMicros, 0u);
    EXPECT_EQ(recorder.outputs[1].ptsMicros, 1'234'567u);
}

TEST(H264Encoder, ScalesFramesOfAnotherSizeAndIgnoresFramesAfterInvalidate)
{
    RecordingEncoder recorder(64, 48);
    // The rows hold 200 pixels but the frame below declares 180, so the last 80 bytes of each row
    // are outside the picture. Reading by width instead of stride would shear the image.
    const auto large = TestSupport::MovingPattern(200, 100).frame(0);
    // Rows padded beyond the picture's width.
    recorder.encoder.encode(H264Encoder::Frame{large, 180, 100, 200 * 4}, at(0us));
    ASSERT_EQ(recorder.outputs.size(), 1u);

    // After this, a keyframe request, a frame and a second invalidate must all pass without an
    // error or another output, so the count stays at 1.
    recorder.encoder.invalidate();
    recorder.encoder.forceKeyframe();
    recorder.encodeFrame(1, 10'000us);
    recorder.encoder.invalidate();
    EXPECT_EQ(recorder.outputs.size(), 1u);
}

TEST(H264Encoder, CreationFailureThrowsTheCodecReason)
{
    const auto ignore = [](H264Encoder::Output) {};
    EXPECT_THAT([&] { H264Encoder(101, 75, 30, std::nullopt, 0.5, ignore); },
        testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("width not divisible by 2")));
    // A width of 2^33 does not fit 32 bits and must end in an exception too, not in an encoder of
    // some truncated size.
    EXPECT_THAT([&] { H264Encoder(std::int64_t{1} << 33, 64, 30, std::nullopt, 0.5, ignore); },
        testing::ThrowsMessage<std::runtime_error>(testing::HasSubstr("Invalid argument")));
}

// The capture thread encodes while the frame sender asks for keyframes and the screen service
// stops the stream from threads of their own.
TEST(H264Encoder, TakesRequestsAndInvalidateFromOtherThreads)
{
    TestSupport::MovingPattern pattern(64, 48);
    const auto pixels = pattern.frame(0);
    // Both counters are changed by the callback and read from other threads while encoding runs,
    // hence the atomics.
    std::atomic<int> outputs = 0;
    std::atomic<int> keyframes = 0;
    H264Encoder encoder(64, 48, 30, std::nullopt, 0.5, [&](H264Encoder::Output output) {
        keyframes += output.keyframe ? 1 : 0;
        ++outputs;
    });
    // A plain int is enough: one task writes it, and it is read only after the threads are joined.
    int outputsAtInvalidate = -1;
    boost::asio::io_context context(4);
    boost::asio::post(context, [&] {
        for (int index = 0; index < 200; ++index)
            encoder.encode(H264Encoder::Frame{pixels, 64, 48, 64 * 4}, at(index * 1000us));
    });
    boost::asio::post(context, [&] {
        for (int request = 0; request < 20; ++request) {
            encoder.forceKeyframe();
            std::this_thread::yield();
        }
    });
    boost::asio::post(context, [&] {
        // Waiting for 50 of the 200 frames places invalidate after output has begun, usually while
        // the encoding task is still busy.
        while (outputs < 50)
            std::this_thread::yield();
        encoder.invalidate();
        // Taken as soon as invalidate returns. If a callback still ran later, outputs would end up
        // larger than this value.
        outputsAtInvalidate = outputs;
    });
    std::vector<std::thread> threads;
    // One thread for each of the three tasks, so that they can overlap instead of running one
    // after another.
    for (int index = 0; index < 3; ++index)
        threads.emplace_back([&context] { context.run(); });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(outputs, outputsAtInvalidate);
    EXPECT_GE(keyframes, 1);
    // At most the first frame's keyframe plus one for each of the 20 requests. The frames span
    // only 199 ms, so the four-second interval adds none.
    EXPECT_LE(keyframes, 21);
}

} // namespace H264EncoderTests
