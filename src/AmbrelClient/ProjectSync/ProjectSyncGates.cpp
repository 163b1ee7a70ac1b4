#include "AmbrelClient/ProjectSync/ProjectSyncGates.hpp"

#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace AmbrelClient {

namespace {

using AmbrelProtocol::RPCErrorInfo;

RPCErrorInfo synchronizationInProgress()
{
    return RPCErrorInfo(RPCErrorInfo::Code::Unavailable,
        "Project synchronization is in progress. Finish or cancel it before running tools.");
}

} // namespace

ProjectSyncGates::ProjectSyncGates(const Platform::UptimeClock& clock)
    : clock_(clock)
{
}

void ProjectSyncGates::requireAvailable(const std::filesystem::path& root)
{
    expireTransfers();
    if (gitRoots_.contains(root.native()) || hasPendingTransfer(root.native()))
        throw synchronizationInProgress();
}

void ProjectSyncGates::beginExecution(const std::filesystem::path& root)
{
    requireAvailable(root);
    ++executions_[root.native()];
}

void ProjectSyncGates::endExecution(const std::filesystem::path& root)
{
    const auto found = executions_.find(root.native());
    if (found == executions_.end())
        return;
    if (found->second > 1)
        --found->second;
    else
        executions_.erase(found);
}

void ProjectSyncGates::beginGit(const std::filesystem::path& root)
{
    requireAvailable(root);
    if (runningExecutions(root) != 0)
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, "Project tools are running. Wait before Git synchronization.");
    gitRoots_.insert(root.native());
}

void ProjectSyncGates::endGit(const std::filesystem::path& root)
{
    gitRoots_.erase(root.native());
}

void ProjectSyncGates::expireTransfers()
{
    const double now = clock_.now();
    std::vector<std::string> expired;
    for (const auto& [identifier, transfer] : transfers_) {
        if (now - transfer.touched > transferIdleSeconds)
            expired.push_back(identifier);
    }
    for (const auto& identifier : expired) {
        const auto found = transfers_.find(identifier);
        std::error_code error;
        if (!std::filesystem::remove(found->second.temporary, error) && error)
            log_.warning("Could not delete the staging file of expired upload " + identifier + ": " + error.message());
        transfers_.erase(found);
    }
}

bool ProjectSyncGates::isGitRunning(const std::filesystem::path& root) const
{
    return gitRoots_.contains(root.native());
}

std::int64_t ProjectSyncGates::runningExecutions(const std::filesystem::path& root) const
{
    const auto found = executions_.find(root.native());
    return found == executions_.end() ? 0 : found->second;
}

bool ProjectSyncGates::hasPendingTransfer(const std::string& root) const
{
    return std::ranges::any_of(transfers_, [&root](const auto& entry) { return entry.second.root.native() == root; });
}

} // namespace AmbrelClient
