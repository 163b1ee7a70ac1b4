#pragma once

#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"
#include "Platform/Desktop/H264Decoder.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace Ambrel::Screen {

// The viewer's decoder of one remote screen stream. It takes the stream's format and video
// frames in order, keeps the decoder of the current format, and after each format change or
// decoding failure drops frames until the next keyframe, so that the codec is never handed a
// frame whose reference it lacks. Decoding runs on a strand of its own; the caller's thread
// only queues frames.
class DesktopVideo {
public:
    using Picture = Platform::Desktop::VideoPicture;
    // Receives each picture on the decoder's strand as soon as it is decoded.
    using Sink = std::function<void(Picture)>;

    // Decodes on a new strand of `executor` with `threads` slice threads (0: one per core).
    DesktopVideo(asio::any_io_executor executor, Sink sink, int threads = 0);

    // Queues one frame and returns at once. A format replaces the decoder (none when it holds
    // fewer than two parameter sets or the codec refuses them); a video frame is decoded when
    // a decoder exists and, while a keyframe is awaited, only when it is one. Other frames
    // are ignored. Never throws.
    void apply(AmbrelProtocol::StreamFrame frame);

    // The size that later pictures are fitted into, keeping the stream's aspect ratio; empty
    // bounds (the start) give the stream's own size. Any thread may call it.
    void setBounds(Platform::Desktop::PictureBounds bounds);

    // Returns once every frame applied before the call has been handled.
    asio::awaitable<void> settled();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace Ambrel::Screen
