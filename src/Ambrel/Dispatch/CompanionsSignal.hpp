#pragma once

#include "Platform/Async.hpp"

#include <functional>
#include <vector>

namespace Ambrel::Dispatch {

// Tells the application that a device's companion entry changed. The notice carries nothing:
// observers read again what they need. Observers live and run on the main strand.
class CompanionsSignal {
public:
    explicit CompanionsSignal(Platform::Strand mainStrand);
    CompanionsSignal(const CompanionsSignal&) = delete;
    CompanionsSignal& operator=(const CompanionsSignal&) = delete;

    // Called on the main strand.
    void observe(std::function<void()> observer);

    // Posts one notice to the main strand; safe from any thread. The signal must outlive it.
    void announce();

private:
    Platform::Strand strand_;
    std::vector<std::function<void()>> observers_;
};

} // namespace Ambrel::Dispatch
