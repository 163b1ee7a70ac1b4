#pragma once

#include "Ambrel/Screen/ScreenFirstFrame.hpp"
#include "Ambrel/Screen/ScreenSource.hpp"
#include "Ambrel/Support/Locked.hpp"
#include "Platform/Desktop/H264Encoder.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Ambrel::Screen {

// Receives the samples of one capture: counts their statuses, signals the first complete
// frame and hands every complete frame to the stream's encoder.
class StreamOutput {
public:
    StreamOutput(std::shared_ptr<Platform::Desktop::H264Encoder> encoder, asio::any_io_executor executor);

    // Set before the capture starts; called when the capture ends by itself.
    void setOnStop(std::function<void(std::string reason)> onStop) { onStop_ = std::move(onStop); }

    // On the capture's thread.
    void handle(int status, const Platform::Desktop::H264Encoder::Frame* frame, std::chrono::steady_clock::time_point time);
    void handleStop(const std::string& reason);

    ScreenFirstFrame& firstFrame() { return *firstFrame_; }
    // The counts of every status seen so far, as "status: count" pairs.
    std::string observedStatusText() const;

private:
    std::shared_ptr<Platform::Desktop::H264Encoder> encoder_;
    std::function<void(std::string)> onStop_;
    std::shared_ptr<ScreenFirstFrame> firstFrame_;
    Support::Locked<std::map<int, std::int64_t>> observedStatuses_{{}};
};

} // namespace Ambrel::Screen
