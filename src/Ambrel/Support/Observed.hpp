#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace Ambrel::Support {

// When assigning a value tells the observers.
enum class ObservedChange {
    // Only a value that differs from the one held; an equal value is stored silently.
    WhenDifferent,
    // Every assignment, for values without equality.
    Always,
};

// One observable field of a model (the application model, or a service's state that the
// windows watch): its value and the observers told after each change. Lives on the strand of
// its model; observers run there, synchronously, after the new value is stored.
template <typename T, ObservedChange change = ObservedChange::WhenDifferent>
class Observed {
public:
    using Observer = std::function<void()>;

    Observed() = default;
    explicit Observed(T initial)
        : value_(std::move(initial))
    {
    }
    Observed(const Observed&) = delete;
    Observed& operator=(const Observed&) = delete;

    const T& get() const { return value_; }

    void set(T value)
    {
        if constexpr (change == ObservedChange::WhenDifferent) {
            if (value == value_) {
                value_ = std::move(value);
                return;
            }
        }
        value_ = std::move(value);
        // By index and by copy: an observer may add another, which moves the list.
        for (std::size_t index = 0; index < observers_.size(); ++index) {
            const Observer observer = observers_[index];
            observer();
        }
    }

    // Called after every change from now on. Watching is not changing the value, so a reader
    // holding the field const may observe it too.
    void observe(Observer observer) const { observers_.push_back(std::move(observer)); }

private:
    T value_{};
    mutable std::vector<Observer> observers_;
};

} // namespace Ambrel::Support
