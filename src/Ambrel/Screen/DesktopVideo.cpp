#include "Ambrel/Screen/DesktopVideo.hpp"

#include "Platform/Logger.hpp"

#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Ambrel::Screen {

using AmbrelProtocol::StreamFrame;
using Platform::Desktop::H264Decoder;
using Platform::Desktop::PictureBounds;

namespace {

std::uint64_t packed(PictureBounds bounds)
{
    return (std::uint64_t{static_cast<std::uint32_t>(bounds.width)} << 32) | static_cast<std::uint32_t>(bounds.height);
}

PictureBounds unpacked(std::uint64_t bounds)
{
    return {static_cast<int>(static_cast<std::uint32_t>(bounds >> 32)), static_cast<int>(static_cast<std::uint32_t>(bounds))};
}

} // namespace

struct DesktopVideo::State {
    State(asio::any_io_executor executor, Sink sink, int threads)
        : strand(asio::make_strand(std::move(executor)))
        , sink(std::move(sink))
        , threads(threads)
    {
    }

    void handle(const StreamFrame& frame)
    {
        if (const auto* format = std::get_if<StreamFrame::VideoFormat>(&frame.value))
            applyFormat(*format);
        else if (const auto* video = std::get_if<StreamFrame::VideoFrame>(&frame.value))
            decode(*video);
    }

    void applyFormat(const StreamFrame::VideoFormat& format)
    {
        decoder.reset();
        waitingForKeyframe = true;
        if (format.parameterSets.size() < 2)
            return;
        const std::vector<std::span<const std::uint8_t>> sets(format.parameterSets.begin(), format.parameterSets.end());
        try {
            decoder.emplace(sets, threads);
        } catch (const std::exception& error) {
            // Until a usable format arrives every frame is dropped; the host sends one with
            // each keyframe.
            log.warning(std::string("Video format refused: ") + error.what());
        }
    }

    void decode(const StreamFrame::VideoFrame& frame)
    {
        if (!decoder || (waitingForKeyframe && !frame.keyframe))
            return;
        std::optional<Picture> picture;
        try {
            picture = decoder->decode(frame.data, frame.ptsMicros, unpacked(bounds.load()));
        } catch (const std::exception& error) {
            // Later delta frames would build on a damaged picture: start again at a keyframe.
            log.info(std::string("Video frame dropped: ") + error.what());
            decoder->flush();
            waitingForKeyframe = true;
            return;
        }
        waitingForKeyframe = false;
        if (picture)
            sink(std::move(*picture));
    }

    Platform::Strand strand;
    const Sink sink;
    const int threads;
    // Both sides in one word, so that the viewer's thread sets them without a lock.
    std::atomic<std::uint64_t> bounds{0};
    // The members below belong to the strand.
    std::optional<H264Decoder> decoder;
    bool waitingForKeyframe = true;
    Platform::Logger log{"screen"};
};

DesktopVideo::DesktopVideo(asio::any_io_executor executor, Sink sink, int threads)
    : state_(std::make_shared<State>(std::move(executor), std::move(sink), threads))
{
}

void DesktopVideo::apply(StreamFrame frame)
{
    if (!std::holds_alternative<StreamFrame::VideoFormat>(frame.value)
        && !std::holds_alternative<StreamFrame::VideoFrame>(frame.value))
        return;
    asio::post(state_->strand, [state = state_, frame = std::move(frame)] { state->handle(frame); });
}

void DesktopVideo::setBounds(PictureBounds bounds)
{
    state_->bounds.store(packed(bounds));
}

asio::awaitable<void> DesktopVideo::settled()
{
    // The strand runs its work in order, so this runs after every frame queued before it.
    co_await Platform::onStrand(state_->strand, []() -> asio::awaitable<void> { co_return; }());
}

} // namespace Ambrel::Screen
