/*
 * Feeds the video decoder real H.264 from ffmpeg, recast as the frames a host sends, and counts
 * the pictures that come out. The stream is encoded once, cut into NAL units, grouped by access
 * unit and turned into format and frame messages. Each test picks, alters or leaves out some of
 * them through a viewer, which applies them in order and waits for the decoder to settle. The
 * expected counts rest on the encoding: 90 frames with keyframes at 0, 30 and 60.
 */
#include "Ambrel/Screen/DesktopVideo.hpp"

#include "AsyncTestSupport.hpp"
#include "Platform/ProcessRun.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DesktopVideoTests {

namespace {

using Ambrel::Screen::DesktopVideo;
using AmbrelProtocol::StreamFrame;
using Foundation::Bytes;

constexpr std::uint32_t streamId = 5;

// Returns the output even when the program failed, since EXPECT only records the failure. The
// timeout of 60 s ends a program that hangs.
std::string run(std::string program, std::vector<std::string> arguments)
{
    Platform::ProcessRunRequest request;
    request.executable = std::move(program);
    request.arguments = std::move(arguments);
    request.timeout = std::chrono::milliseconds(60'000);
    const auto result = Platform::runProcessToCompletion(std::move(request));
    EXPECT_TRUE(result.exit && result.exit->succeeded()) << result.standardError;
    return result.standardOutput;
}

// One access unit of an Annex B stream: its NAL units without start codes.
using AccessUnit = std::vector<Bytes>;

// The type is in the low five bits of the first byte: 0x67 gives 7 and 0x65 gives 5. An empty unit
// throws.
std::uint8_t typeOf(const Bytes& unit) { return unit.at(0) & 0x1F; }

// Splits the stream at its access unit delimiters (type 9), which the encoder was told to write.
std::vector<AccessUnit> accessUnits(const std::string& stream)
{
    std::vector<Bytes> units;
    std::size_t start = std::string::npos;
    // Ends the unit begun at `start`. Before the first start code there is none, so any bytes
    // ahead of it are dropped.
    auto close = [&](std::size_t end) {
        if (start == std::string::npos)
            return;
        // A NAL unit never ends in a zero byte, so zeros here are padding or the first byte of a
        // four-byte start code 00 00 00 01.
        while (end > start && stream[end - 1] == 0)
            --end;
        units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(start), stream.begin() + static_cast<std::ptrdiff_t>(end));
    };
    // Written as index + 2 < size, because size - 2 would wrap around for a stream shorter than
    // two bytes.
    for (std::size_t index = 0; index + 2 < stream.size(); ++index) {
        if (stream[index] == 0 && stream[index + 1] == 0 && stream[index + 2] == 1) {
            close(index);
            start = index + 3;
            // With the loop's own step this lands on the first byte after the start code.
            index += 2;
        }
    }
    close(stream.size());
    std::vector<AccessUnit> grouped;
    for (auto& unit : units) {
        // A delimiter opens a group and is itself left out. Units ahead of the first delimiter
        // still get a group.
        if (typeOf(unit) == 9 || grouped.empty())
            grouped.emplace_back();
        if (typeOf(unit) != 9)
            grouped.back().push_back(std::move(unit));
    }
    return grouped;
}

// What a host sends for one access unit: a format when it carries parameter sets, then the
// frame with its other NAL units behind 4-byte lengths.
struct Unit {
    std::optional<StreamFrame> format;
    StreamFrame::VideoFrame frame;
};

std::vector<Unit> streamFrames(const std::vector<AccessUnit>& units, int width, int height)
{
    std::vector<Unit> frames;
    std::uint64_t pts = 0;
    for (const auto& unit : units) {
        Unit made;
        StreamFrame::VideoFormat format{streamId, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), {}};
        made.frame.streamId = streamId;
        made.frame.ptsMicros = pts;
        // One frame at 30 per second, in microseconds.
        pts += 33'333;
        for (const auto& nal : unit) {
            const auto type = typeOf(nal);
            // Types 7 and 8 are the sequence and picture parameter sets; they travel in the
            // format, not in the frame data.
            if (type == 7 || type == 8) {
                format.parameterSets.push_back(nal);
                continue;
            }
            // One slice of type 5 (IDR) makes the whole frame a keyframe.
            made.frame.keyframe = made.frame.keyframe || type == 5;
            const auto length = static_cast<std::uint32_t>(nal.size());
            // Writes the length with its highest byte first: 300 becomes 0, 0, 1, 44.
            for (int shift = 24; shift >= 0; shift -= 8)
                made.frame.data.push_back(static_cast<std::uint8_t>(length >> shift));
            made.frame.data.insert(made.frame.data.end(), nal.begin(), nal.end());
        }
        if (!format.parameterSets.empty())
            made.format = StreamFrame{format};
        frames.push_back(std::move(made));
    }
    return frames;
}

// 90 frames of 320 × 240 from the ffmpeg program: libx264, no B-frames, a keyframe every 30.
struct EncodedStream {
    EncodedStream()
    {
        const auto file = folder.path() / "stream.h264";
        // aud=1 writes the delimiters that accessUnits splits at. Equal -g and -keyint_min with
        // scene detection off put keyframes at exactly 0, 30 and 60.
        run("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc2=size=320x240:rate=30", "-frames:v", "90", "-c:v", "libx264", "-bf", "0", "-g", "30",
            "-keyint_min", "30", "-sc_threshold", "0", "-x264-params", "aud=1", "-pix_fmt", "yuv420p", "-f", "h264",
            file.string()});
        const std::string counted = run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file.string()});
        // A count made by another decoder, to compare with. std::stoi throws if ffprobe printed no
        // number.
        probedFrames = std::stoi(counted);
        std::ifstream input(file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
        units = streamFrames(accessUnits(bytes), 320, 240);
    }

    TestSupport::TemporaryFolder folder;
    int probedFrames = 0;
    std::vector<Unit> units;
};

// Encodes on the first call and shares the result between tests. It is const, so a test copies a
// unit before altering it.
const EncodedStream& encoded()
{
    static const EncodedStream stream;
    return stream;
}

// Frames for the decoder, in the order given, and the pictures it made.
class Viewer {
public:
    std::vector<StreamFrame> frames;

    // The format goes in ahead of its frame, as the decoder needs the parameter sets first.
    Viewer& add(const Unit& unit, bool withFormat = true)
    {
        if (withFormat && unit.format)
            frames.push_back(*unit.format);
        frames.push_back(StreamFrame{unit.frame});
        return *this;
    }
    // Takes `from` up to but not including `to`; an index past the end throws.
    Viewer& add(std::size_t from, std::size_t to, bool withFormat = true)
    {
        for (std::size_t index = from; index < to; ++index)
            add(encoded().units.at(index), withFormat);
        return *this;
    }

    // Decodes everything on a context of three threads.
    std::vector<Platform::Desktop::VideoPicture> decode(Platform::Desktop::PictureBounds bounds = {})
    {
        // The picture callback may run on any of the three threads.
        std::mutex mutex;
        std::vector<Platform::Desktop::VideoPicture> pictures;
        TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
            DesktopVideo video(executor, [&](Platform::Desktop::VideoPicture picture) {
                std::lock_guard lock(mutex);
                pictures.push_back(std::move(picture));
            }, 2);
            video.setBounds(bounds);
            for (const auto& frame : frames)
                video.apply(frame);
            // Without this wait, `video` could go out of scope and the list be returned before the
            // last pictures arrive.
            co_await video.settled();
        });
        return pictures;
    }
};

} // namespace

TEST(DesktopVideo, DecodesEveryFrameThatFfprobeCounts)
{
    const auto& stream = encoded();
    ASSERT_EQ(stream.units.size(), 90u);
    ASSERT_TRUE(stream.units[0].format && stream.units[0].frame.keyframe);
    const auto pictures = Viewer{}.add(0, stream.units.size()).decode();
    EXPECT_EQ(static_cast<int>(pictures.size()), stream.probedFrames);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0].width, 320);
    EXPECT_EQ(pictures[0].height, 240);
    // Four bytes a pixel make at least 1280 a row; rows may be padded, so the size check uses the
    // stride.
    EXPECT_GE(pictures[0].stride, 320 * 4);
    EXPECT_GE(pictures[0].bytes->size(), static_cast<std::size_t>(pictures[0].stride) * 240);
}

TEST(DesktopVideo, FitsPicturesIntoTheViewerBoundsWithTheirAspect)
{
    const auto pictures = Viewer{}.add(0, 2).decode({200, 200});
    ASSERT_EQ(pictures.size(), 2u);
    // The width is the tighter limit: 200 / 320 = 0.625, and 240 × 0.625 = 150.
    EXPECT_EQ(std::make_pair(pictures[1].width, pictures[1].height), std::make_pair(200, 150));
}

TEST(DesktopVideo, WaitsForAKeyframeAfterEveryGap)
{
    const auto& units = encoded().units;
    ASSERT_TRUE(units[30].frame.keyframe);
    const Unit& first = units[0];
    StreamFrame::VideoFormat oneSet = std::get<StreamFrame::VideoFormat>(first.format->value);
    oneSet.parameterSets.resize(1);
    Unit damaged = units[10];
    ASSERT_FALSE(damaged.frame.keyframe);
    auto& data = damaged.frame.data;
    // Overwrites the last two thirds, so the frame still begins like a valid one but its picture
    // data is broken.
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 3), data.end(), 0xA5);

    struct Case {
        const char* name;
        Viewer viewer;
        std::size_t pictures;
    };
    // In the first two rows, units 30 to 59 remain after the keyframe at 30, which makes 30
    // pictures. In the last two, units 0 to 9 decode, 10 to 29 are lost and 30 to 39 decode again,
    // which makes 10 + 10.
    const Case cases[] = {
        {"delta frames before the first keyframe", Viewer{}.add(Unit{first.format, units[1].frame}).add(2, 60), 30},
        {"a format of one parameter set drops all until a good format",
            Viewer{}.add(Unit{StreamFrame{oneSet}, first.frame}).add(1, 30).add(Unit{first.format, units[30].frame}).add(31, 60), 30},
        {"a format frame restarts at the next keyframe",
            Viewer{}.add(0, 10).add(Unit{first.format, units[10].frame}).add(11, 40), 10 + 10},
        {"a corrupted frame stops pictures until the next keyframe",
            Viewer{}.add(0, 10).add(damaged).add(11, 40), 10 + 10},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Copied because the row is const and decode is not a const member.
        Viewer viewer = row.viewer;
        EXPECT_EQ(viewer.decode().size(), row.pictures);
    }
}

TEST(DesktopVideo, IgnoresOtherFramesAndSurvivesGarbage)
{
    Viewer viewer;
    // Three inputs that must give no picture: data of another kind, a format whose sets are bare
    // header bytes, and a keyframe whose length says 9 with only 2 bytes behind it.
    viewer.frames.push_back(StreamFrame{StreamFrame::TunnelData{1, Bytes{1, 2, 3}}});
    viewer.frames.push_back(StreamFrame{StreamFrame::VideoFormat{streamId, 16, 16, {Bytes{0x67}, Bytes{0x68}}}});
    viewer.frames.push_back(StreamFrame{StreamFrame::VideoFrame{streamId, true, 0, Bytes{0, 0, 0, 9, 0x65, 1}}});
    // Starts with a good format and keyframe, so all three frames decode if the faulty input left
    // nothing behind.
    viewer.add(0, 3);
    EXPECT_EQ(viewer.decode().size(), 3u);
}

} // namespace DesktopVideoTests
