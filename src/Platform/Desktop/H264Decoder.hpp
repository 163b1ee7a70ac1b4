#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace Platform::Desktop {

// One decoded picture in BGRA, its rows `stride` bytes apart. The bytes are shared and never
// change, so a picture may be handed between threads and kept as long as it is shown.
struct VideoPicture {
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

// A size in pixels that pictures are fitted into, keeping their aspect ratio.
struct PictureBounds {
    int width = 0;
    int height = 0;
    bool operator==(const PictureBounds&) const = default;
};

// Decodes the H.264 of one remote screen stream, without frame reordering or delay: each
// access unit gives its picture at once. Used from one thread at a time.
class H264Decoder {
public:
    // A sample the codec could not decode, or decoded only with concealed errors. Later delta
    // frames build on it, so the caller flushes and waits for a keyframe.
    class DecodeFailure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Opens the codec for a stream described by its parameter sets (sequence and picture
    // sets, each one NAL unit without start code), on `threads` slice threads (0: one per
    // core). Throws std::runtime_error when the sets lack either kind or the codec refuses
    // them.
    H264Decoder(std::span<const std::span<const std::uint8_t>> parameterSets, int threads = 0);
    ~H264Decoder();
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Decodes one access unit, its NAL units each behind a 4-byte big-endian length, and
    // returns its picture scaled to the largest size inside `bounds` with the stream's aspect
    // ratio (empty bounds: the stream's own size). None when the codec holds no picture for
    // it. Throws DecodeFailure.
    std::optional<VideoPicture> decode(std::span<const std::uint8_t> sample, std::uint64_t ptsMicros,
        PictureBounds bounds);

    // Forgets every reference picture and whatever the codec still holds.
    void flush();

    // The largest size inside `bounds` with the aspect ratio of width × height, at least one
    // pixel each way; width × height itself when `bounds` is empty.
    static PictureBounds aspectFit(int width, int height, PictureBounds bounds);

private:
    struct Codec;
    VideoPicture scaled(PictureBounds size);

    int threads_;
    std::unique_ptr<Codec> codec_;
};

} // namespace Platform::Desktop
