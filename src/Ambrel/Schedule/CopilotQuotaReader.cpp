/*
 * Answers requests for the Copilot plan by running the "copilot" program's quota query, with
 * concurrent callers sharing one run. A call to plan moves to the strand, where planOnStrand joins
 * the pending outcome or starts runQuery to fill a new one. The query itself is in fetch, which
 * looks up the login environment, then the program, then asks it. The strand guards pending_, so
 * it needs no lock.
 */
#include "Ambrel/Schedule/CopilotQuotaReader.hpp"

#include "ACP/CopilotQuota.hpp"
#include "Platform/ErrorDescription.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cassert>

namespace Ambrel::Schedule {

namespace {

constexpr const char* copilotProgram = "copilot";
constexpr const char* copilotFailureNote
    = "Copilot quota query failed. Check Proxy's network, CLI version and sign-in status.";

} // namespace

CopilotQuotaReader::Services CopilotQuotaReader::Services::standard(Agents::AgentCatalogServices catalog)
{
    Services services;
    // The closure owns the catalog, so it stays usable after this function returns.
    services.loginEnvironment = [catalog = std::move(catalog)] { return catalog.login(); };
    return services;
}

std::shared_ptr<CopilotQuotaReader> CopilotQuotaReader::make(asio::any_io_executor executor, Services services)
{
    // The constructor is private, which rules out make_shared. A shared owner must exist before
    // plan is called, because plan uses shared_from_this.
    return std::shared_ptr<CopilotQuotaReader>(new CopilotQuotaReader(std::move(executor), std::move(services)));
}

CopilotQuotaReader::CopilotQuotaReader(asio::any_io_executor executor, Services services)
    : strand_(asio::make_strand(std::move(executor)))
    , services_(std::move(services))
{
}

AmbrelProtocol::PlanUsage CopilotQuotaReader::failurePlan(Foundation::Date now)
{
    return AmbrelProtocol::PlanUsage{"copilot", "GitHub Copilot", std::nullopt, {}, now, copilotFailureNote};
}

asio::awaitable<AmbrelProtocol::PlanUsage> CopilotQuotaReader::plan()
{
    // Not a coroutine itself, so the reference is taken at the call and not at the first await. It
    // then lives in planHolding's frame until the answer is there.
    return planHolding(shared_from_this());
}

asio::awaitable<AmbrelProtocol::PlanUsage> CopilotQuotaReader::planHolding(std::shared_ptr<CopilotQuotaReader> self)
{
    co_return co_await Platform::onStrand(self->strand_, self->planOnStrand());
}

asio::awaitable<AmbrelProtocol::PlanUsage> CopilotQuotaReader::planOnStrand()
{
    assert(strand_.running_in_this_thread());
    auto outcome = pending_;
    if (!outcome) {
        outcome = std::make_shared<Outcome>(strand_);
        // Stored before the query starts and without suspending since the check above, so a second
        // caller cannot start another query.
        pending_ = outcome;
        asio::co_spawn(strand_, runQuery(shared_from_this(), outcome), Platform::logFailure(log_, "Copilot query"));
    }
    // Waits on the local copy, because runQuery resets pending_ before it delivers.
    co_return co_await outcome->wait();
}

// Runs apart from its callers, so that one who stops waiting does not end the query for the
// others; it clears `pending_` itself for the same reason.
asio::awaitable<void> CopilotQuotaReader::runQuery(std::shared_ptr<CopilotQuotaReader> self,
    std::shared_ptr<Outcome> outcome)
{
    AmbrelProtocol::PlanUsage usage = co_await self->fetch();
    // Cleared before the result is delivered, so a caller arriving afterwards starts a fresh query
    // instead of getting an old answer.
    if (self->pending_ == outcome)
        self->pending_.reset();
    outcome->succeed(std::move(usage));
}

asio::awaitable<AmbrelProtocol::PlanUsage> CopilotQuotaReader::fetch()
{
    const Environment environment = co_await services_.loginEnvironment();
    auto executable = ACP::ShellEnvironment::which(copilotProgram, environment);
    if (!executable)
        co_return failurePlan(Foundation::Date::now());
    auto query = ACP::CopilotQuota::query(std::move(*executable), environment, services_.timeout, services_.waitClock);
    // as_tuple hands over an exception as the first value instead of throwing it, so a failed
    // query becomes a failure plan below.
    auto [failure, usage] = co_await asio::co_spawn(strand_, std::move(query), asio::as_tuple(asio::use_awaitable));
    if (!failure)
        co_return usage;
    log_.info("Copilot quota query failed: " + Platform::errorDescription(failure));
    co_return failurePlan(Foundation::Date::now());
}

} // namespace Ambrel::Schedule
