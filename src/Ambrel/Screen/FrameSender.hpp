#pragma once

#include "Ambrel/Screen/FramePacing.hpp"
#include "Ambrel/Support/Locked.hpp"
#include "AmbrelProtocol/StreamFrame.hpp"
#include "Platform/Async.hpp"
#include "Platform/Desktop/H264Encoder.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ambrel::Screen {

// Paces the encoded video of one stream to the one device that watches it by the rule of
// FramePacing, asking the encoder for a keyframe at every dropped unit.
class FrameSender : public std::enable_shared_from_this<FrameSender> {
public:
    using Output = Platform::Desktop::H264Encoder::Output;
    // Seals and sends one frame to the peer; throws when it cannot.
    using Send = std::function<asio::awaitable<void>(std::string peer, AmbrelProtocol::StreamFrame frame)>;

    // Deliveries run on `executor`.
    static std::shared_ptr<FrameSender> create(asio::any_io_executor executor, std::string peer,
        std::uint32_t streamId, int width, int height, Send send);

    // The encoder to ask for keyframes, set once it exists (its output handler holds the sender).
    void setEncoder(std::weak_ptr<Platform::Desktop::H264Encoder> encoder) { encoder_.set(std::move(encoder)); }

    // Takes one encoded unit from the encoder's thread. Never blocks on the link.
    void push(Output output);

private:
    FrameSender(asio::any_io_executor executor, std::string peer, std::uint32_t streamId, int width,
        int height, Send send);
    // The delivery task; it keeps the sender alive while it runs.
    static asio::awaitable<void> deliver(std::shared_ptr<FrameSender> sender, Output output);
    asio::awaitable<bool> sendUnit(Output output);
    asio::awaitable<void> sendFrame(AmbrelProtocol::StreamFrame frame);
    void requestKeyframe();

    asio::any_io_executor executor_;
    std::string peer_;
    std::uint32_t streamId_;
    int width_;
    int height_;
    Send send_;
    Support::Locked<std::weak_ptr<Platform::Desktop::H264Encoder>> encoder_{{}};
    Support::Locked<FramePacing<Output>> pacing_{FramePacing<Output>{}};
};

} // namespace Ambrel::Screen
