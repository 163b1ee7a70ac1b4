#pragma once

#include "ACP/ShellEnvironment.hpp"
#include "Ambrel/Agents/AgentCatalogServices.hpp"
#include "AmbrelProtocol/UsageReport.hpp"
#include "Foundation/Date.hpp"
#include "Platform/Async.hpp"
#include "Platform/Logger.hpp"
#include "Platform/SharedOutcome.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace Ambrel::Schedule {

// The Copilot account's quota for the usage report: finds "copilot" on the login shell's
// search path and asks it, one query at a time. Callers that arrive while a query runs share
// its answer; there is no cache beyond that. State lives on the reader's strand; every query
// keeps the reader alive.
class CopilotQuotaReader : public std::enable_shared_from_this<CopilotQuotaReader> {
public:
    using Environment = ACP::ShellEnvironment::Environment;

    struct Services {
        // The login shell's environment; computed away from the reader's strand.
        std::function<asio::awaitable<Environment>()> loginEnvironment;
        // The clock of the query's time limit; it keeps counting while the machine sleeps.
        std::shared_ptr<Platform::WaitClock> waitClock = Platform::bootWaitClock();
        std::chrono::nanoseconds timeout = std::chrono::seconds(10);

        // The catalog's login shell (8 seconds at most, on its background executor).
        static Services standard(Agents::AgentCatalogServices catalog);
    };

    static std::shared_ptr<CopilotQuotaReader> make(asio::any_io_executor executor, Services services);

    const Platform::Strand& strand() const { return strand_; }

    // The Copilot plan, or failurePlan() when the program is missing or the query fails.
    // Never throws; may be awaited from any executor.
    asio::awaitable<AmbrelProtocol::PlanUsage> plan();

    // The plan of a query that did not succeed, dated `now`.
    static AmbrelProtocol::PlanUsage failurePlan(Foundation::Date now);

private:
    using Outcome = Platform::SharedOutcome<AmbrelProtocol::PlanUsage>;

    CopilotQuotaReader(asio::any_io_executor executor, Services services);

    static asio::awaitable<AmbrelProtocol::PlanUsage> planHolding(std::shared_ptr<CopilotQuotaReader> self);
    asio::awaitable<AmbrelProtocol::PlanUsage> planOnStrand();
    static asio::awaitable<void> runQuery(std::shared_ptr<CopilotQuotaReader> self, std::shared_ptr<Outcome> outcome);
    asio::awaitable<AmbrelProtocol::PlanUsage> fetch();

    Platform::Strand strand_;
    Services services_;
    // The query in flight, which later callers join.
    std::shared_ptr<Outcome> pending_;
    Platform::Logger log_{"CopilotQuota"};
};

} // namespace Ambrel::Schedule
