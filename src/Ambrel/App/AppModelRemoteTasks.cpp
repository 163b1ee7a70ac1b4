// The model as the remote-task workflow reads it, and the workflow it owns.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"

#include <utility>

namespace Ambrel::App {

// Shows the remote-task workflow the parts of the model it works with, and builds the view and the
// workflow. Some calls return live references into the model, so the workflow can change the
// summaries directly, while others forward to the host store or the routing. The view and the
// workflow hold only references, so the model must outlive them.
class AppModel::RemoteTaskView final : public RemoteTaskModel {
public:
    explicit RemoteTaskView(AppModel& model)
        : model_(model)
    {
    }

    bool clientUsesProxy() const override { return model_.mode().clientUsesProxy(); }
    const std::optional<AmbrelProtocol::HostInfo>& remoteHost() const override { return model_.remoteHost_.get(); }
    const std::shared_ptr<Sync::ProjectSynchronizer>& projectSynchronizer() const override
    {
        return model_.projectSynchronizer_;
    }
    // Needs buildProjectSynchronizer to have run, which makes this view even when
    // projectSynchronizer above stays null.
    Sync::ProjectSyncContext& projectSyncContext() const override { return *model_.projectSyncView_; }
    Proxy::ProxyRouting& routing() const override { return *model_.routing_; }
    Support::Observed<std::vector<AmbrelProtocol::SessionSummary>>& summaries() const override
    {
        return model_.summaries_;
    }
    void setGroup(const std::optional<std::string>& groupId, const std::string& sessionId) const override
    {
        model_.host().setGroup(groupId, sessionId);
    }
    Platform::UserDefaults& userDefaults() const override { return model_.userDefaults(); }
    std::filesystem::path dataRoot() const override { return model_.dataRoot(); }
    // Gives null when no shared pointer holds the model any more, where shared_from_this would
    // throw.
    std::shared_ptr<const void> owner() const override { return model_.weak_from_this().lock(); }

private:
    AppModel& model_;
};

Platform::UserDefaults& AppModel::userDefaults() const
{
    return services_.defaults ? *services_.defaults : Support::userDefaults();
}

void AppModel::buildRemoteTaskWorkflow()
{
    remoteTaskView_ = std::make_unique<RemoteTaskView>(*this);
    // The workflow keeps to the view by reference, so the view has to exist first.
    remoteTaskWorkflow_ = std::make_unique<RemoteTaskWorkflow>(main_, *remoteTaskView_);
}

} // namespace Ambrel::App
