// The user's answer to preview commands that a project's configuration names: they run only
// once approved on this computer.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Tunnels/PreviewRunner.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace Ambrel::App {

// Looks up and answers preview commands that wait for approval, and keeps the model's list of them
// current. Both answers end in one coroutine on the main strand: it reads the runner's waiting
// list on the runner's strand, picks the entry of the folder, compares digests, then hands the
// answer back to that strand. The caller gets the settled entry, or nullopt with the reason in
// lastError_. Separately, an observer registered with the runner starts a main-strand task that
// reads the whole list again and publishes it.
asio::awaitable<std::optional<Tunnels::PendingPreviewApproval>> AppModel::approvePreviewCommands(
    std::filesystem::path folder, std::optional<std::string> digest)
{
    return settlePreviewCommands(std::move(folder), true, std::move(digest));
}

asio::awaitable<std::optional<Tunnels::PendingPreviewApproval>> AppModel::declinePreviewCommands(
    std::filesystem::path folder)
{
    // Without a digest the check for a changed file is skipped: whatever waits for the folder now
    // is declined.
    return settlePreviewCommands(std::move(folder), false, std::nullopt);
}

asio::awaitable<std::optional<Tunnels::PendingPreviewApproval>> AppModel::settlePreviewCommands(
    std::filesystem::path folder, bool approve, std::optional<std::string> digest)
{
    assert(main_.running_in_this_thread());
    lastError_.set(std::nullopt);
    const auto previews = services_.previews;
    std::optional<Tunnels::PendingPreviewApproval> waiting;
    if (previews) {
        auto listing = previews->pendingApprovals();
        const auto pending = co_await Platform::onStrand(previews->strand(), std::move(listing));
        // Both paths go through folderKey, so the match does not depend on how the caller spelled
        // the folder.
        const auto key = Tunnels::PreviewApprovals::folderKey(folder);
        for (const auto& approval : pending)
            if (Tunnels::PreviewApprovals::folderKey(approval.folder) == key)
                waiting = approval;
    }
    if (!waiting) {
        lastError_.set("No preview commands of " + folder.string() + " wait for approval.");
        co_return std::nullopt;
    }
    // The file changed after the user looked: what waits now is not what they approved.
    if (digest && *digest != waiting->digest) {
        lastError_.set(std::string(previewCommandsChanged));
        co_return std::nullopt;
    }
    try {
        // The runner gets the folder and digest of the entry just read, not the caller's, so the
        // answer names one exact entry even when no digest was given.
        auto settling = approve ? previews->approve(waiting->folder, waiting->digest)
                                : previews->decline(waiting->folder, waiting->digest);
        co_await Platform::onStrand(previews->strand(), std::move(settling));
    } catch (const std::exception&) {
        lastError_.set("The approval could not be saved: " + errorMessage(std::current_exception()));
        co_return std::nullopt;
    }
    co_return waiting;
}

asio::awaitable<void> AppModel::refreshPendingPreviewApprovals()
{
    assert(main_.running_in_this_thread());
    const auto previews = services_.previews;
    if (!previews)
        co_return;
    auto listing = previews->pendingApprovals();
    auto pending = co_await Platform::onStrand(previews->strand(), std::move(listing));
    pendingPreviewApprovals_.set(std::move(pending));
}

asio::awaitable<void> AppModel::observePreviewApprovals()
{
    assert(main_.running_in_this_thread());
    const auto previews = services_.previews;
    if (!previews)
        co_return;
    const std::weak_ptr<AppModel> weakModel = weak_from_this();
    // The captures live in this closure, not in the coroutine it starts, so it is a named local
    // that lasts until the await below is over.
    auto observing = [previews, weakModel]() -> asio::awaitable<void> {
        // The callback holds the model weakly: registering it does not extend the model's life,
        // and a call after the model is gone does nothing.
        previews->observePendingApprovals([weakModel] {
            if (const auto model = weakModel.lock())
                model->startMainTask("Preview approvals", [](AppModel& model) {
                    return model.refreshPendingPreviewApprovals();
                });
        });
        co_return;
    };
    co_await Platform::onStrand(previews->strand(), observing());
    // Read after the observer is in place: the other way round, a change between the two steps
    // would go unnoticed.
    co_await refreshPendingPreviewApprovals();
}

} // namespace Ambrel::App
