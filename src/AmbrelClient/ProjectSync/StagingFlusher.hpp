#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace AmbrelClient {

struct StagingWrite;

// Flushes staging files to disk on a thread of its own while their bytes still arrive. A flush
// costs about the time the disk takes to write what reached its cache since the one before, so
// the flush that must come before a commit answers then finds only the last bytes left instead
// of the whole file. Holds each file it waits for, once however often asked, so that what it
// holds is bounded by the transfers pending. One caller at a time; its thread starts with the
// first request and ends with the object, dropping requests not yet served.
class StagingFlusher {
public:
    StagingFlusher() = default;
    ~StagingFlusher() = default;
    StagingFlusher(const StagingFlusher&) = delete;
    StagingFlusher& operator=(const StagingFlusher&) = delete;

    // Flushes the bytes of the file's `flushed` descriptor soon, which must be open. A failure
    // is passed over: only the commit's own flush, which also reports it, answers for the file.
    void flushSoon(std::shared_ptr<StagingWrite> staged);

private:
    void serve(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<std::shared_ptr<StagingWrite>> waiting_;
    // Last, so that it is joined before what it uses goes.
    std::jthread thread_;
};

} // namespace AmbrelClient
