/*
 * Sorts the samples of one capture: each is counted by status, and only a complete one with a
 * picture settles the first-frame signal and reaches the encoder. A capture that ends by itself
 * settles the signal with false unless a frame came first, so a waiter need not sit out its
 * timeout.
 */
#include "Ambrel/Screen/StreamOutput.hpp"

#include "Platform/Logger.hpp"

namespace Ambrel::Screen {

namespace {

const Platform::Logger& streamOutputLog()
{
    static const Platform::Logger logger("screen");
    return logger;
}

} // namespace

StreamOutput::StreamOutput(std::shared_ptr<Platform::Desktop::H264Encoder> encoder, asio::any_io_executor executor)
    : encoder_(std::move(encoder))
    , firstFrame_(ScreenFirstFrame::create(std::move(executor)))
{
}

void StreamOutput::handle(int status, const Platform::Desktop::H264Encoder::Frame* frame,
    std::chrono::steady_clock::time_point time)
{
    // The map is empty only before the first sample, so testing and counting under one lock logs
    // just once.
    const bool first = observedStatuses_.withLock([status](std::map<int, std::int64_t>& counts) {
        const bool wasEmpty = counts.empty();
        ++counts[status];
        return wasEmpty;
    });
    if (first) {
        streamOutputLog().info("First capture callback: status " + std::to_string(status) + ", image "
            + (frame ? "true" : "false"));
    }
    if (status != ScreenSource::frameComplete || !frame)
        return;
    firstFrame_->resolve(true);
    encoder_->encode(*frame, time);
}

void StreamOutput::handleStop(const std::string& reason)
{
    firstFrame_->resolve(false);
    streamOutputLog().error("Capture stopped: " + reason);
    if (onStop_)
        onStop_(reason);
}

std::string StreamOutput::observedStatusText() const
{
    std::string text;
    // Twelve samples of status 0 and three of status 1 give "0: 12, 1: 3".
    for (const auto& [status, count] : observedStatuses_.get())
        text += (text.empty() ? "" : ", ") + std::to_string(status) + ": " + std::to_string(count);
    return text.empty() ? "none" : text;
}

} // namespace Ambrel::Screen
