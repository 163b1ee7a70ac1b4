#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace Platform::Desktop {

// Turns the BGRA frames of one screen stream into low-latency H.264 for one remote viewer:
// Main profile, no B-frames, full range, a keyframe at least every 4 s of presentation time
// and whenever asked for. Encoding is synchronous on the caller's thread.
class H264Encoder {
public:
    // One encoded access unit.
    struct Output {
        bool keyframe = false;
        std::uint64_t ptsMicros = 0;
        // NAL units, each behind its length as a 4-byte big-endian integer.
        std::vector<std::uint8_t> data;
        // On keyframes only: the sequence and picture parameter sets, without start codes.
        std::optional<std::vector<std::vector<std::uint8_t>>> parameterSets;
    };

    // A BGRA image in memory; rows may be padded.
    struct Frame {
        std::span<const std::uint8_t> pixels;
        int width = 0;
        int height = 0;
        std::ptrdiff_t bytesPerRow = 0;
    };

    // The rate control: the average in bits per second, the most bytes one second may carry,
    // and the decoder buffer in bits.
    struct BitRate {
        std::int64_t average = 0;
        std::int64_t limitBytesPerSecond = 0;
        std::int64_t bufferBits = 0;
        bool operator==(const BitRate&) const = default;
    };

    // An explicit rate is clamped to 300,000…20,000,000; without one the quality factor scales
    // the pixel rate, between 400,000 and 12,000,000.
    static BitRate bitRate(std::int64_t width, std::int64_t height, std::int64_t fps,
        std::optional<std::int64_t> requested, double quality);

    using OutputHandler = std::function<void(Output)>;

    // Opens the codec for frames of width × height. Throws std::runtime_error with the codec
    // library's reason when it cannot be opened (odd or oversized dimensions, for instance).
    H264Encoder(std::int64_t width, std::int64_t height, std::int64_t fps,
        std::optional<std::int64_t> bitRate, double quality, OutputHandler onOutput);
    // Drains and frees the codec, as invalidate() does.
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Converts the frame to the stream size and encodes it; its outputs reach onOutput before
    // this returns. `presentationTime` is on the monotonic clock; a time before its epoch
    // counts as 0. Never throws: a frame the codec refuses produces nothing. onOutput runs
    // under the encoder's lock and must not call encode() or invalidate().
    void encode(const Frame& frame, std::chrono::steady_clock::time_point presentationTime);

    // Makes the next encoded frame a keyframe. Any thread may call it; asking twice before
    // the next frame still gives one keyframe.
    void forceKeyframe() { keyframeRequested_.store(true); }

    // Emits what the codec still holds and frees it; later frames are ignored.
    void invalidate();

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

private:
    struct Codec;
    void emitPackets();

    std::int64_t width_;
    std::int64_t height_;
    // Starts set so that every stream opens with a keyframe.
    std::atomic<bool> keyframeRequested_{true};
    OutputHandler onOutput_;
    std::mutex mutex_;
    std::unique_ptr<Codec> codec_;
};

} // namespace Platform::Desktop
