#pragma once

#include "Ambrel/UIModels/Shell/ModelField.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Ambrel::UI {

// Hands values from the threads that produce them to one consumer thread with one wake per
// batch. The producers never wait on the consumer: they hold a mutex only for the swap of a
// value, and only the first put since the consumer last took calls the wake (which posts the
// consumer's take, once).
class MailboxWake {
public:
    explicit MailboxWake(std::function<void()> wake)
        : wake_(std::move(wake))
    {
    }

    // After a value was stored: wakes the consumer unless a wake is already on its way.
    void marked()
    {
        if (!woken_.exchange(true, std::memory_order_acq_rel))
            wake_();
    }

    // Before the consumer takes: a value stored from now on wakes it again, so none is left
    // behind without a wake.
    void taking() { woken_.store(false, std::memory_order_release); }

private:
    std::function<void()> wake_;
    std::atomic<bool> woken_{false};
};

// The last value of each field of `State` on its way to the consumer's copy. A put stores a
// change, a function that writes the value into the state; a later put of the same field
// replaces it, so the last value wins.
template <typename State>
class MirrorMailbox {
public:
    using Change = std::function<void(State&)>;

    // `wake` is called from the producing thread; it must only post the consumer's drain.
    explicit MirrorMailbox(std::function<void()> wake)
        : wake_(std::move(wake))
    {
    }
    MirrorMailbox(const MirrorMailbox&) = delete;
    MirrorMailbox& operator=(const MirrorMailbox&) = delete;

    // Any thread.
    void put(ModelField field, Change change)
    {
        {
            std::lock_guard lock(mutex_);
            std::swap(slots_[ModelFields::index(field)], change);
            marked_.insert(field);
        }
        // `change` holds the replaced value, released here outside the lock.
        change = nullptr;
        wake_.marked();
    }

    // The consumer's thread: writes every marked field into `state` and returns them; empty
    // when a previous drain already took them.
    ModelFields drain(State& state)
    {
        wake_.taking();
        std::array<Change, ModelFields::capacity> taken;
        ModelFields fields;
        {
            std::lock_guard lock(mutex_);
            std::swap(fields, marked_);
            fields.forEach([&](ModelField field) {
                const auto index = ModelFields::index(field);
                std::swap(taken[index], slots_[index]);
            });
        }
        fields.forEach([&](ModelField field) { taken[ModelFields::index(field)](state); });
        return fields;
    }

private:
    MailboxWake wake_;
    std::mutex mutex_;
    std::array<Change, ModelFields::capacity> slots_;
    ModelFields marked_;
};

// One value where only the newest matters (a video frame): a put replaces what was not taken.
template <typename T>
class LatestSlot {
public:
    explicit LatestSlot(std::function<void()> wake)
        : wake_(std::move(wake))
    {
    }
    LatestSlot(const LatestSlot&) = delete;
    LatestSlot& operator=(const LatestSlot&) = delete;

    // Any thread.
    void put(T value)
    {
        std::optional<T> replaced(std::move(value));
        {
            std::lock_guard lock(mutex_);
            std::swap(value_, replaced);
        }
        replaced.reset();
        wake_.marked();
    }

    // The consumer's thread: the newest value, or none when it was taken already.
    std::optional<T> take()
    {
        wake_.taking();
        std::optional<T> taken;
        std::lock_guard lock(mutex_);
        std::swap(taken, value_);
        return taken;
    }

private:
    MailboxWake wake_;
    std::mutex mutex_;
    std::optional<T> value_;
};

// An ordered stream (a timeline's operations): every value arrives, in order, in batches of
// what queued up between two takes.
template <typename T>
class OrderedBatches {
public:
    explicit OrderedBatches(std::function<void()> wake)
        : wake_(std::move(wake))
    {
    }
    OrderedBatches(const OrderedBatches&) = delete;
    OrderedBatches& operator=(const OrderedBatches&) = delete;

    // Any thread; values of one producer keep their order.
    void push(std::vector<T> values)
    {
        if (values.empty())
            return;
        {
            std::lock_guard lock(mutex_);
            if (queued_.empty())
                std::swap(queued_, values);
            else
                queued_.insert(queued_.end(), std::make_move_iterator(values.begin()),
                    std::make_move_iterator(values.end()));
        }
        wake_.marked();
    }

    // The consumer's thread: everything queued, oldest first; empty when taken already.
    std::vector<T> take()
    {
        wake_.taking();
        std::vector<T> taken;
        std::lock_guard lock(mutex_);
        std::swap(taken, queued_);
        return taken;
    }

private:
    MailboxWake wake_;
    std::mutex mutex_;
    std::vector<T> queued_;
};

} // namespace Ambrel::UI
