#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Platform {

// Runs `work(index)` for every index below `count` on up to `threads` threads of its own, and
// hands each result to `take(index, result)` on the calling thread in index order, as soon as
// it and those before it are ready. The first failure in index order, of `work` or of `take`,
// is rethrown once the threads have ended; no index starts after it is known. Meant for many
// small blocking jobs, such as reading files, whose waits overlap.
template <typename Work, typename Take>
void forEachInOrder(std::size_t count, std::size_t threads, Work work, Take take)
{
    using Result = std::invoke_result_t<Work&, std::size_t>;
    struct Slot {
        std::optional<Result> result;
        std::exception_ptr failure;
        bool done = false;
    };
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next = 0;
    const auto runWorker = [&] {
        for (std::size_t index = next++; index < count; index = next++) {
            Slot slot;
            try {
                slot.result.emplace(work(index));
            } catch (...) {
                slot.failure = std::current_exception();
            }
            slot.done = true;
            const std::lock_guard lock(mutex);
            slots[index] = std::move(slot);
            finished.notify_all();
        }
    };
    // Destroyed in reverse: however the loop below ends, no index starts any more, then every
    // thread is joined while the slots still exist.
    std::vector<std::jthread> workers;
    struct StopTaking {
        std::atomic<std::size_t>& next;
        std::size_t count;
        ~StopTaking() { next = count; }
    } stopTaking{next, count};
    for (std::size_t started = 0; started < std::min(threads, count); ++started)
        workers.emplace_back(runWorker);

    for (std::size_t index = 0; index < count; ++index) {
        Slot slot;
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return slots[index].done; });
            slot = std::move(slots[index]);
        }
        if (slot.failure)
            std::rethrow_exception(slot.failure);
        take(index, std::move(*slot.result));
    }
}

} // namespace Platform
