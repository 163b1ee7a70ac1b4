#pragma once

#include "Platform/Desktop/H264Decoder.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace Ambrel::Screen {

// The picture a viewer paints next: each decoded picture replaces the one before, so a slow
// painter skips pictures instead of falling behind. Any thread may use it.
class NewestPicture {
public:
    using Picture = Platform::Desktop::VideoPicture;

    // Keeps `picture` in place of the one held, then tells the observer on this thread.
    void put(Picture picture)
    {
        std::function<void()> observer;
        {
            std::lock_guard lock(mutex_);
            newest_ = std::move(picture);
            ++received_;
            observer = observer_;
        }
        if (observer)
            observer();
    }

    std::optional<Picture> newest() const
    {
        std::lock_guard lock(mutex_);
        return newest_;
    }

    // How many pictures arrived in all.
    std::uint64_t received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Called after each picture, on the thread that put it; it must not block.
    void observe(std::function<void()> observer)
    {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }

private:
    mutable std::mutex mutex_;
    std::optional<Picture> newest_;
    std::uint64_t received_ = 0;
    std::function<void()> observer_;
};

} // namespace Ambrel::Screen
