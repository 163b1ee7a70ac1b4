#pragma once

#include <mutex>
#include <utility>

namespace Ambrel::Support {

// A value behind a lock, for state that several threads read and replace. The lock is held
// only while the value is copied in or out, or changed in one step.
template <typename T>
class Locked {
public:
    explicit Locked(T value)
        : value_(std::move(value))
    {
    }

    T get() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value)
    {
        std::unique_lock lock(mutex_);
        std::swap(value_, value);
        lock.unlock();
        // `value` now holds the old value, released here, outside the lock.
    }

    // Reads and changes the value in one step under the lock, and returns what `change`
    // returns. `change` must be short and must not call out.
    template <typename Change>
    auto withLock(Change&& change)
    {
        std::lock_guard lock(mutex_);
        return std::forward<Change>(change)(value_);
    }

    // Reads the value under the lock without copying it whole; `read` must be short as above.
    template <typename Read>
    auto withLock(Read&& read) const
    {
        std::lock_guard lock(mutex_);
        return std::forward<Read>(read)(std::as_const(value_));
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

} // namespace Ambrel::Support
