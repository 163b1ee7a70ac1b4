#pragma once

#include "AmbrelProtocol/UsageReport.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace Ambrel::Schedule {

// The plan usage of the agents' accounts.
class UsageService {
public:
    struct Agent {
        std::string id;
        std::string name;
        bool operator==(const Agent&) const = default;
    };

    virtual ~UsageService() = default;

    // One report per agent; a reader's problem is told in that agent's report, never thrown.
    // With `enabled` false, Claude's report carries a note in place of figures.
    virtual asio::awaitable<std::vector<AmbrelProtocol::PlanUsage>> reports(std::vector<Agent> agents, bool enabled)
        = 0;
};

} // namespace Ambrel::Schedule
