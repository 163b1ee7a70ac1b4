// The user's answer to preview commands that a project's configuration names: they run only
// once approved on this computer.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Tunnels/PreviewRunner.hpp"
#include "Platform/ErrorDescription.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::App {

asio::awaitable<std::optional<Tunnels::PendingPreviewApproval>> AppModel::approvePreviewCommands(
    std::filesystem::path folder)
{
    return settlePreviewCommands(std::move(folder), true);
}

asio::awaitable<std::optional<Tunnels::PendingPreviewApproval>> AppModel::declinePreviewCommands(
    std::filesystem::path folder)
{
    return settlePreviewCommands(std::move(folder), false);
}

asio::awaitable<std::optional<Tunnels::PendingPreviewApproval>> AppModel::settlePreviewCommands(
    std::filesystem::path folder, bool approve)
{
    assert(main_.running_in_this_thread());
    lastError.set(std::nullopt);
    const auto previews = services_.previews;
    std::optional<Tunnels::PendingPreviewApproval> waiting;
    if (previews) {
        auto listing = previews->pendingApprovals();
        const auto pending = co_await Platform::onStrand(previews->strand(), std::move(listing));
        const auto key = Tunnels::PreviewApprovals::folderKey(folder);
        for (const auto& approval : pending)
            if (Tunnels::PreviewApprovals::folderKey(approval.folder) == key)
                waiting = approval;
    }
    if (!waiting) {
        lastError.set("No preview commands of " + folder.string() + " wait for approval.");
        co_return std::nullopt;
    }
    try {
        auto settling = approve ? previews->approve(waiting->folder, waiting->digest)
                                : previews->decline(waiting->folder, waiting->digest);
        co_await Platform::onStrand(previews->strand(), std::move(settling));
    } catch (const std::exception&) {
        lastError.set("The approval could not be saved: " + Platform::errorDescription(std::current_exception()));
        co_return std::nullopt;
    }
    co_return waiting;
}

} // namespace Ambrel::App
