/*
 * Requests gather on a shared list that a single thread takes whole and flushes with the mutex
 * released, so a slow disk does not hold up the callers.
 */
#include "AmbrelClient/ProjectSync/StagingFlusher.hpp"

#include "AmbrelClient/ProjectSync/ProjectUploads.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace AmbrelClient {

void StagingFlusher::flushSoon(std::shared_ptr<StagingWrite> staged)
{
    {
        const std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::jthread([this](std::stop_token stop) { serve(std::move(stop)); });
        if (std::ranges::find(waiting_, staged) != waiting_.end())
            return;
        waiting_.push_back(std::move(staged));
    }
    wake_.notify_one();
}

void StagingFlusher::serve(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [this] { return !waiting_.empty(); })) {
        // Taking the list empties it, so a file requested again during its own flush is queued
        // once more and its newer bytes are flushed too.
        std::vector<std::shared_ptr<StagingWrite>> files = std::exchange(waiting_, {});
        lock.unlock();
        for (const auto& staged : files)
            ::fdatasync(staged->flushed.get());
        // The last hold on a transfer that ended meanwhile closes its files here.
        files.clear();
        lock.lock();
    }
}

} // namespace AmbrelClient
