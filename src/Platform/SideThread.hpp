#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace Platform {

// A thread of its own that runs one job at a time beside its owner's thread, for the two halves
// of one call that overlap, such as writing bytes while they are hashed. The thread starts with
// the first job and ends with the object, which waits for no job: every call has ended before.
// One caller at a time.
class SideThread {
public:
    SideThread() = default;
    ~SideThread() = default;
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Runs `beside` on the side thread while `here` runs on the calling thread, and returns once
    // both have ended, also when one of them failed; `beside` runs after `here` on the calling
    // thread when the side thread has not taken it by then. Rethrows the failure of `beside`
    // first, then that of `here`.
    void runBeside(const std::function<void()>& beside, const std::function<void()>& here);

private:
    void serve(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable finished_;
    const std::function<void()>* job_ = nullptr;
    bool done_ = false;
    std::exception_ptr failure_;
    // Last, so that it is joined before what it uses goes.
    std::jthread thread_;
};

} // namespace Platform
