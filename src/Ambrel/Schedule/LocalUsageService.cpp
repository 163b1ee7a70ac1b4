/*
 * Answers usage requests by sending each agent, by its id, to the source that covers it. A request
 * first moves onto the service's own executor, then passes the local-execution check, and then
 * takes the agents in the order given, which is also the order of the reports. Claude and Copilot
 * are awaited through their readers, Codex is read by a plain call, and other ids get a note.
 */
#include "Ambrel/Schedule/LocalUsageService.hpp"

#include "Ambrel/Schedule/CodexUsageReader.hpp"
#include "Platform/AppDirectories.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace Ambrel::Schedule {

namespace {

constexpr const char* codexWithoutLogsNote = "Codex hasn't reported usage yet (sign in with ChatGPT and run a task first)";
constexpr const char* claudeTurnedOffNote = "Turn it on in Ambrel on the Mac \u2192 Settings \u2192 Usage";
constexpr const char* usageUnavailableNote = "Usage not available";

} // namespace

LocalUsageService::Readers LocalUsageService::Readers::standard(asio::any_io_executor executor,
    Agents::AgentCatalogServices catalog)
{
    Readers readers;
    readers.home = Platform::AppDirectories::home();
    readers.claude = ClaudeQuotaReader::make(executor, readers.home, ClaudeUsageClient());
    // Copied before the next statement moves the catalog away; the executor too is moved only at
    // that last use.
    readers.localExecutionAllowed = catalog.localExecutionAllowed;
    readers.copilot = CopilotQuotaReader::make(std::move(executor), CopilotQuotaReader::Services::standard(std::move(catalog)));
    return readers;
}

LocalUsageService::LocalUsageService(asio::any_io_executor executor, Readers readers)
    : executor_(std::move(executor))
    , readers_(std::move(readers))
{
}

asio::awaitable<std::vector<AmbrelProtocol::PlanUsage>> LocalUsageService::reports(std::vector<Agent> agents, bool enabled)
{
    // The coroutine works on this object's members, so the service must stay alive until the await
    // below ends.
    auto work = reportsHere(std::move(agents), enabled);
    co_return co_await asio::co_spawn(executor_, std::move(work), asio::use_awaitable);
}

// One agent after the other, never in parallel, so that each report is complete before the
// next reader is asked.
asio::awaitable<std::vector<AmbrelProtocol::PlanUsage>> LocalUsageService::reportsHere(std::vector<Agent> agents,
    bool enabled) const
{
    std::vector<AmbrelProtocol::PlanUsage> plans;
    // Asked anew at each request; a refusal gives an empty list, not a note per agent.
    if (!readers_.localExecutionAllowed())
        co_return plans;
    for (const Agent& agent : agents) {
        auto plan = co_await report(agent, enabled);
        plans.push_back(std::move(plan));
    }
    co_return plans;
}

asio::awaitable<AmbrelProtocol::PlanUsage> LocalUsageService::report(const Agent& agent, bool enabled) const
{
    // Only this branch heeds `enabled`; Copilot and Codex are read either way.
    if (agent.id == "claude") {
        // Turned off, Claude Code's sign-in is not even read.
        if (!enabled)
            co_return noteReport(agent, claudeTurnedOffNote);
        co_return co_await readers_.claude->currentUsage();
    }
    if (agent.id == "copilot")
        co_return co_await readers_.copilot->plan();
    if (agent.id == "codex") {
        auto plan = codexPlan(readers_.home);
        co_return plan ? std::move(*plan) : noteReport(agent, codexWithoutLogsNote);
    }
    co_return noteReport(agent, usageUnavailableNote);
}

AmbrelProtocol::PlanUsage LocalUsageService::noteReport(const Agent& agent, std::string note) const
{
    // Filled by position, so the values must keep to the order of PlanUsage's fields.
    return AmbrelProtocol::PlanUsage{agent.id, agent.name, std::nullopt, {}, readers_.now(), std::move(note)};
}

} // namespace Ambrel::Schedule
