/*
 * Carries encoded units from the encoder's thread to one peer. push() asks the pacing rule for
 * each unit's fate; a unit that may go starts a delivery coroutine, which sends it and then any
 * keyframe waiting behind it, until none is left. The pacing state and the encoder reference are
 * each kept behind a lock of their own. A dropped or failed unit leads to a keyframe request.
 */
#include "Ambrel/Screen/FrameSender.hpp"

#include "Ambrel/Support/Loggers.hpp"

#include <boost/asio/co_spawn.hpp>

namespace Ambrel::Screen {

using AmbrelProtocol::StreamFrame;

std::shared_ptr<FrameSender> FrameSender::create(asio::any_io_executor executor, std::string peer,
    std::uint32_t streamId, int width, int height, Send send)
{
    return std::shared_ptr<FrameSender>(
        new FrameSender(std::move(executor), std::move(peer), streamId, width, height, std::move(send)));
}

FrameSender::FrameSender(asio::any_io_executor executor, std::string peer, std::uint32_t streamId,
    int width, int height, Send send)
    : executor_(std::move(executor))
    , peer_(std::move(peer))
    , streamId_(streamId)
    , width_(width)
    , height_(height)
    , send_(std::move(send))
{
}

void FrameSender::push(Output output)
{
    using Offer = FramePacing<Output>::Offer;
    const bool keyframe = output.keyframe;
    // The decision and the waiting flag are read under one lock, so that a delivery on another
    // thread cannot change the flag in between. Queued moves the output into the pacing; SendNow
    // leaves it here to be sent.
    const auto [offer, waiting] = pacing_.withLock([&output, keyframe](FramePacing<Output>& pacing) {
        const Offer offer = pacing.offer(output, keyframe);
        return std::pair{offer, pacing.waitingForKeyframe()};
    });
    if (offer == Offer::SendNow) {
        asio::co_spawn(executor_, deliver(shared_from_this(), std::move(output)),
            Platform::logFailure(Support::screenLogger(), "Frame delivery"));
        return;
    }
    // Every dropped unit renews the request until a keyframe comes.
    if (waiting)
        requestKeyframe();
}

asio::awaitable<void> FrameSender::deliver(std::shared_ptr<FrameSender> sender, Output output)
{
    std::optional<Output> next = std::move(output);
    while (next) {
        // Named before awaiting: g++ 12 may destroy temporaries of a co_await twice.
        asio::awaitable<bool> sending = sender->sendUnit(std::move(*next));
        const bool sent = co_await std::move(sending);
        if (!sent) {
            // The viewer lacks this unit now; it recovers with the next keyframe.
            sender->pacing_.withLock([](FramePacing<Output>& pacing) { pacing.lost(); });
            sender->requestKeyframe();
        }
        // Taking the next unit and ending the flight happen under one lock, so push() sees either
        // a unit in flight or a free link, and no second delivery starts beside this one.
        next = sender->pacing_.withLock([](FramePacing<Output>& pacing) { return pacing.next(); });
    }
}

asio::awaitable<bool> FrameSender::sendUnit(Output output)
{
    bool sent = true;
    try {
        // The format goes ahead of the frame it describes; a failure of either counts the whole
        // unit as lost.
        if (output.parameterSets && !output.parameterSets->empty()) {
            StreamFrame::VideoFormat format{streamId_, static_cast<std::uint16_t>(width_),
                static_cast<std::uint16_t>(height_), {}};
            for (auto& set : *output.parameterSets)
                format.parameterSets.emplace_back(std::move(set));
            asio::awaitable<void> sendingFormat = sendFrame(StreamFrame{std::move(format)});
            co_await std::move(sendingFormat);
        }
        StreamFrame::VideoFrame frame{
            streamId_, output.keyframe, output.ptsMicros, Foundation::Bytes(std::move(output.data))};
        asio::awaitable<void> sendingFrame = sendFrame(StreamFrame{std::move(frame)});
        co_await std::move(sendingFrame);
    } catch (...) {
        // Not reported: the link may come back, and the keyframe request covers the gap.
        sent = false;
    }
    co_return sent;
}

asio::awaitable<void> FrameSender::sendFrame(StreamFrame frame)
{
    std::string peer = peer_;
    asio::awaitable<void> sending = send_(std::move(peer), std::move(frame));
    co_await std::move(sending);
}

void FrameSender::requestKeyframe()
{
    // The encoder is held weakly, so a request after its release does nothing.
    if (auto encoder = encoder_.get().lock())
        encoder->forceKeyframe();
}

} // namespace Ambrel::Screen
