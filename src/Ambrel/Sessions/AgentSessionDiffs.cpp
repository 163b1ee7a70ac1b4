// What the session's turns changed, and how full the agent's context is.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Host/WorkspaceGuide.hpp"
#include "Ambrel/Store/CodeHistory.hpp"
#include "Ambrel/Store/TurnDiff.hpp"
#include "Ambrel/Support/Shell.hpp"

#include <algorithm>
#include <cassert>

namespace Ambrel::Sessions {

asio::awaitable<std::vector<AmbrelProtocol::FileDiff>> AgentSession::turnDiff(std::string turnId)
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    // A gateway session's files are in its execution environment: only the agent's reports
    // tell what changed.
    if (isGateway())
        co_return reportedDiffs();
    const auto& turns = record_.turns;
    const auto turn
        = std::find_if(turns.begin(), turns.end(), [&turnId](const auto& entry) { return entry.id == turnId; });
    if (turn != turns.end() && turn->startTree && turn->endTree) {
        std::filesystem::path folder = project_.path;
        std::string from = *turn->startTree;
        std::string to = *turn->endTree;
        std::vector<AmbrelProtocol::FileDiff> diffs
            = co_await Store::codeDiff(folder, std::move(from), std::move(to), AmbrelProtocol::FileDiff::maxPatchBytes);
        Host::eraseUneditedWorkspaceGuide(diffs, folder);
        co_return diffs;
    }
    co_return co_await workingTreeDiff();
}

// The working tree against the project's HEAD commit; the agent's reports outside git. The
// snapshot is taken in the project's own repository, where HEAD is: trees of the private
// history cannot be compared with the project's commits.
asio::awaitable<std::vector<AmbrelProtocol::FileDiff>> AgentSession::workingTreeDiff()
{
    // Named: g++ 12 may destroy a converted temporary of a co_await expression twice.
    std::filesystem::path folder = project_.path;
    if (!co_await Store::isGitWorkTree(folder))
        co_return reportedDiffs();
    std::vector<std::string> arguments{"rev-parse", "HEAD"};
    const std::chrono::duration<double> limit = std::chrono::seconds(30);
    const Support::Shell::Result head = co_await Support::Shell::runReadOnlyGit(folder, std::move(arguments), limit);
    std::string base = Store::trimmedOutput(head);
    const std::optional<std::string> tree = co_await snapshotProject(false);
    if (base.empty() || !tree)
        co_return reportedDiffs();
    std::string to = *tree;
    std::vector<AmbrelProtocol::FileDiff> diffs
        = co_await Store::codeDiff(folder, std::move(base), std::move(to), AmbrelProtocol::FileDiff::maxPatchBytes);
    Host::eraseUneditedWorkspaceGuide(diffs, folder);
    co_return diffs;
}

void AgentSession::refreshContextUsage()
{
    assert(strand_.running_in_this_thread());
    const auto& reader = services_.usage;
    if (!reader || !services_.catalog.localExecutionAllowed || !services_.catalog.localExecutionAllowed())
        return;
    if (!record_.acpSessionId)
        return;
    std::optional<AmbrelProtocol::ContextUsage> usage;
    if (definition_.id == "claude")
        usage = reader->claudeContextUsage(*record_.acpSessionId, record_.modelId);
    else if (definition_.id == "codex")
        usage = reader->codexContextUsage(*record_.acpSessionId);
    if (!usage)
        return;
    if (record_.context)
        usage->size = std::max(usage->size, record_.context->size);
    if (record_.context && record_.context->used == usage->used && record_.context->size == usage->size)
        return;
    record_.context = std::move(usage);
    changed();
}

} // namespace Ambrel::Sessions
