/*
 * Hands one job to a thread started on first use, runs another on the calling thread, then takes
 * the first back or waits for it. Whichever thread clears job_ under the mutex runs that job, so
 * it runs exactly once.
 */
#include "Platform/SideThread.hpp"

#include <utility>

namespace Platform {

void SideThread::runBeside(const std::function<void()>& beside, const std::function<void()>& here)
{
    {
        const std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::jthread([this](std::stop_token stop) { serve(std::move(stop)); });
        job_ = &beside;
        done_ = false;
        failure_ = nullptr;
    }
    wake_.notify_one();
    std::exception_ptr failureHere;
    try {
        here();
    } catch (...) {
        // Held back until beside has ended, because the side thread may still be using it through
        // a pointer to the caller's object.
        failureHere = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    // A side thread not yet woken, as on a busy machine, leaves its job to the caller.
    if (job_ == &beside) {
        job_ = nullptr;
        lock.unlock();
        try {
            beside();
        } catch (...) {
            // Needs no lock: with job_ null, the side thread does not touch failure_.
            failure_ = std::current_exception();
        }
    } else {
        finished_.wait(lock, [this] { return done_; });
    }
    if (failure_)
        std::rethrow_exception(failure_);
    if (failureHere)
        std::rethrow_exception(failureHere);
}

void SideThread::serve(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    // The wait returns false once stop is requested and no job is pending, which ends the thread.
    while (wake_.wait(lock, stop, [this] { return job_ != nullptr; })) {
        const std::function<void()>* job = std::exchange(job_, nullptr);
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*job)();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        failure_ = failure;
        done_ = true;
        finished_.notify_one();
    }
}

} // namespace Platform
