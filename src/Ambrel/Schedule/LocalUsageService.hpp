#pragma once

#include "Ambrel/Agents/AgentCatalogServices.hpp"
#include "Ambrel/Schedule/ClaudeQuotaReader.hpp"
#include "Ambrel/Schedule/CopilotQuotaReader.hpp"
#include "Ambrel/Schedule/UsageService.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <functional>
#include <memory>

namespace Ambrel::Schedule {

// The usage of the agents this computer runs itself: Claude Code's plan from Anthropic, Codex's
// limits from its session logs, Copilot's quota from its program, and a note for every other
// agent. A computer that runs no agents itself reports nothing. Calls run on the executor it
// was made with, whatever the caller's; the readers share their queries between calls.
class LocalUsageService final : public UsageService {
public:
    struct Readers {
        // The home folder whose agents' files are read, resolved once.
        std::filesystem::path home;
        std::shared_ptr<ClaudeQuotaReader> claude;
        std::shared_ptr<CopilotQuotaReader> copilot;
        std::function<bool()> localExecutionAllowed;
        std::function<Foundation::Date()> now = Foundation::Date::now;

        // The user's home folder, Anthropic's endpoint, the catalog's login shell for Copilot
        // and its rule for local execution.
        static Readers standard(asio::any_io_executor executor, Agents::AgentCatalogServices catalog);
    };

    LocalUsageService(asio::any_io_executor executor, Readers readers);

    asio::awaitable<std::vector<AmbrelProtocol::PlanUsage>> reports(std::vector<Agent> agents, bool enabled) override;

private:
    asio::awaitable<std::vector<AmbrelProtocol::PlanUsage>> reportsHere(std::vector<Agent> agents, bool enabled) const;
    asio::awaitable<AmbrelProtocol::PlanUsage> report(const Agent& agent, bool enabled) const;
    AmbrelProtocol::PlanUsage noteReport(const Agent& agent, std::string note) const;

    asio::any_io_executor executor_;
    Readers readers_;
};

} // namespace Ambrel::Schedule
