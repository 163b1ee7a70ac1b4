#pragma once

#include "Platform/UniqueFd.hpp"

#include <string>

namespace Platform::Desktop {

// Keeps the computer out of idle sleep while work runs. An assertion is a descriptor: it holds
// while the descriptor is open, and closing it lets the computer sleep again.
class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;

    // Takes an assertion named `who` for the reason `why`; an invalid descriptor when none
    // could be taken. Blocks for one bus call.
    virtual UniqueFd preventIdleSleep(const std::string& who, const std::string& why) = 0;
};

// Asks logind on the system bus for a blocking "idle" inhibitor lock.
class LogindSleepInhibitor final : public SleepInhibitor {
public:
    UniqueFd preventIdleSleep(const std::string& who, const std::string& why) override;
};

} // namespace Platform::Desktop
