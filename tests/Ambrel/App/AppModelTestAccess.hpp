#pragma once

#include "Ambrel/App/AppModel.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The model's private work that tests start themselves; the model names this type its friend.
namespace Ambrel::App {
struct AppModelTestAccess {
    // The session-output consumer, as the start-up runs it; on the main strand. Ends with the
    // registry's stream, or at the first value after the model is gone.
    static asio::awaitable<void> consumeSessionOutputs(AppModel& model) { return model.consumeSessionOutputs(); }
    // Follows the preview runner's pending approvals, as the start-up does; on the main strand.
    static asio::awaitable<void> observePreviewApprovals(AppModel& model) { return model.observePreviewApprovals(); }
    // What the routing does when the Proxy's host record comes back after it was gone.
    static void proxyReturned(AppModel& model) { model.remoteTaskWorkflow().remoteHostReturned(); }
    // What a connect or a sign-in sets, for tests that stand in for the relay or the service.
    static RelayStack& relay(AppModel& model) { return model.relay_; }
    static std::optional<std::string>& localDeviceId(AppModel& model) { return model.localDeviceId_; }
    static std::shared_ptr<AmbrelClient::APIClient>& api(AppModel& model) { return model.api_; }
    static std::shared_ptr<Sync::ProjectSynchronizer>& projectSynchronizer(AppModel& model)
    {
        return model.projectSynchronizer_;
    }
    // The observed state the model keeps, for tests that start from a state of their own.
    static AccountState& account(AppModel& model) { return model.account_; }
    static PairingState& pairing(AppModel& model) { return model.pairing_; }
    static RemoteTaskState& remoteTasks(AppModel& model) { return model.remoteTaskWorkflow_->state_; }
    static Support::Observed<std::vector<AmbrelProtocol::SessionSummary>>& summaries(AppModel& model)
    {
        return model.summaries_;
    }
    static Support::Observed<AmbrelProtocol::UsageReport>& usage(AppModel& model) { return model.usage_; }
    static Support::Observed<bool>& switchingClientMode(AppModel& model) { return model.switchingClientMode_; }
    static Support::Observed<std::optional<AmbrelProtocol::HostInfo>>& remoteHost(AppModel& model)
    {
        return model.remoteHost_;
    }
};
} // namespace Ambrel::App
