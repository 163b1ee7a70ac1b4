#pragma once

#include "Ambrel/Tunnels/PreviewApprovals.hpp"
#include "AmbrelProtocol/FileRequests.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::Tunnels {

// The development-server previews of projects, one set of services per project. Runs on
// `strand()`.
class PreviewRunner {
public:
    virtual ~PreviewRunner() = default;

    virtual const Platform::Strand& strand() const = 0;

    // Starts the project's preview in `root`, or reuses the running one, showing the page
    // `path` when given. Throws the runner's own errors.
    virtual asio::awaitable<AmbrelProtocol::PreviewInfo> start(
        std::string projectId, std::filesystem::path root, std::optional<std::string> path)
        = 0;

    // Ends the project's preview services; nothing when none run.
    virtual asio::awaitable<void> stop(std::string projectId) = 0;

    // The output the project's preview services wrote; "" when none run.
    virtual asio::awaitable<std::string> logs(std::string projectId) = 0;

    // The projects whose preview runs, in identifier order.
    virtual asio::awaitable<std::vector<std::string>> runningProjects() = 0;

    // The configurations whose commands wait for the user's approval on this computer.
    virtual asio::awaitable<std::vector<PendingPreviewApproval>> pendingApprovals() = 0;
    // Approves a pending configuration by its folder and digest; its commands may run from the
    // next start on. Throws std::system_error when the approval cannot be saved.
    virtual asio::awaitable<void> approve(std::filesystem::path folder, std::string digest) = 0;
    // Drops a pending configuration without approving it.
    virtual asio::awaitable<void> decline(std::filesystem::path folder, std::string digest) = 0;
    // Adds an observer called on `strand()` after each recording, approval or decline of a
    // pending configuration. Called on `strand()`.
    virtual void observePendingApprovals(std::function<void()> observer) = 0;
};

} // namespace Ambrel::Tunnels
