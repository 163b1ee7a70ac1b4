// Feeds arbitrary bytes to a viewer's decoder as a sequence of stream frames, each behind a
// 2-byte big-endian length. Frames that do not read are skipped. The decoder must survive
// anything, never make more pictures than it was given video frames, and only whole pictures.
#include "Ambrel/Screen/DesktopVideo.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using AmbrelProtocol::StreamFrame;
    asio::io_context context;
    std::size_t videoFrames = 0;
    std::size_t pictures = 0;
    {
        Ambrel::Screen::DesktopVideo video(context.get_executor(), [&](Platform::Desktop::VideoPicture picture) {
            ++pictures;
            if (picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width * 4
                || picture.bytes->size() < static_cast<std::size_t>(picture.stride) * picture.height)
                std::abort();
        }, 1);
        video.setBounds({size > 0 ? 8 + data[0] : 0, size > 0 ? 8 + data[0] / 2 : 0});
        std::size_t offset = 0;
        while (offset + 2 <= size) {
            const std::size_t length = (std::size_t{data[offset]} << 8) | data[offset + 1];
            offset += 2;
            if (length > size - offset)
                break;
            try {
                StreamFrame frame = StreamFrame::decode({data + offset, length});
                videoFrames += std::holds_alternative<StreamFrame::VideoFrame>(frame.value) ? 1 : 0;
                video.apply(std::move(frame));
            } catch (const StreamFrame::DecodeError&) {
            }
            offset += length;
        }
        bool settled = false;
        asio::co_spawn(context, [&]() -> asio::awaitable<void> {
            co_await video.settled();
            settled = true;
        }, asio::detached);
        context.run();
        if (!settled)
            std::abort();
    }
    if (pictures > videoFrames)
        std::abort();
    return 0;
}
