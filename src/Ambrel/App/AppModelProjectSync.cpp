// The model as the project synchronizer reads it, and the synchronizer it owns.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

#include <utility>

namespace Ambrel::App {

// Shows the project synchronizer a narrow view of the model and builds both. The view stores no
// state: each call reads the model's present value, so a change of mode, pairing or gateway shows
// at the next call. The view is made in any case, the synchronizer only when there is a project
// sync store.
class AppModel::ProjectSyncView final : public Sync::ProjectSyncContext {
public:
    explicit ProjectSyncView(AppModel& model)
        : model_(model)
    {
    }

    Host::ExecutionMode executionMode() const override { return model_.mode(); }
    std::shared_ptr<const Host::HostConfig> hostConfig() const override { return model_.host().config(); }
    std::vector<AmbrelClient::Pairing> pairings() const override { return model_.pairing_.pairings.get(); }
    std::optional<std::string> localDeviceId() const override { return model_.localDeviceId_; }
    std::shared_ptr<AmbrelClient::APIClient> api() const override { return model_.api_; }
    std::shared_ptr<AmbrelClient::ProxyGateway> gateway() const override { return model_.relay_.gateway; }
    std::optional<AmbrelProtocol::HostInfo> remoteHost() const override { return model_.remoteHost_.get(); }
    asio::awaitable<void> refreshProxyStatus(bool refreshAgentCatalog) override
    {
        return model_.routing().refreshProxyStatus(refreshAgentCatalog);
    }

private:
    // A plain reference: the model owns the view through projectSyncView_, and the view must not
    // be used after it.
    AppModel& model_;
};

Sync::ProjectSyncModel AppModel::projectSyncModel() const
{
    // Both pointers are dereferenced, so buildProjectSynchronizer and buildRemoteTaskWorkflow must
    // have run before.
    return {*projectSyncView_, *remoteTaskWorkflow_};
}

void AppModel::buildProjectSynchronizer()
{
    // Made before the check for a store, because projectSyncModel and the remote-task view
    // dereference it even when there is no synchronizer.
    projectSyncView_ = std::make_unique<ProjectSyncView>(*this);
    if (!services_.projectSync)
        return;
    // Folder scans run on the context under the main strand, never on the strand itself.
    projectSynchronizer_ = std::make_shared<Sync::ProjectSynchronizer>(main_, main_.get_inner_executor(),
        services_.projectSync, "git", Support::appDataDirectory("project-sync") / "bindings.json",
        services_.gitProjects);
}

} // namespace Ambrel::App
