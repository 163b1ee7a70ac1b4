/*
 * Fills the feed's table of sources, each pairing a subscription to the model's observed values
 * with a capture that copies one value for the mirror. Building the table touches no model value;
 * subscriptions run on the main strand when the feed attaches. A notification carries no data: it
 * makes the feed run the source's capture on the owner's strand and put the resulting change into
 * the mirror's mailbox. Fields copied one to one use the header's templates, while the helpers
 * here serve values that are computed, live on another strand, or belong to an object that may be
 * absent.
 */
#include "Ambrel/UI/Shell/ModelFeed.hpp"

#include "Ambrel/Agents/AgentRegistry.hpp"
#include "Ambrel/Execution/ProxyEnvironmentSetup.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Proxy/RemoteWebController.hpp"
#include "Ambrel/Screen/RemoteDisplayEnvironment.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"

namespace Ambrel::UI {

using App::AccountState;
using App::AgentSettingsState;
using App::AppModel;
using App::PairingState;
using App::RemoteTaskState;

namespace {

// The derived lists read the pairings, the devices and the host's role; the active pairings
// also read this computer's device identifier, which is set as the relay connects.
void onPairingInputs(AppModel& model, const ModelFeed::Notify& notify)
{
    // Every observer gets its own copy of the same notify, so a change to any one of these inputs
    // captures the whole derived value again. Each source that uses this helper registers
    // separately.
    model.pairing().pairings.observe(notify);
    model.pairing().devices.observe(notify);
    model.account().connection.observe(notify);
    model.host().addObserver(notify);
}

// Wraps a value already read on the owner's strand, so that applying the change touches only the
// state and never the model. T is deduced from both arguments, so the value must have exactly the
// member's type.
template <typename T>
ModelFeed::Change assign(T ModelState::*member, T value)
{
    // The value is moved out when the change runs, which is why the lambda is mutable and why a
    // change is good for one application only.
    return [member, value = std::move(value)](ModelState& state) mutable { state.*member = std::move(value); };
}

void onSynchronizer(AppModel& model, const ModelFeed::Notify& notify)
{
    // With no synchronizer at the time of attaching nothing is observed, and the copy that attach
    // makes right afterwards writes an empty optional.
    const auto& sync = model.projectSynchronizer();
    if (!sync)
        return;
    // All parts of SyncState share one notify: a new progress value alone, for example, copies the
    // bindings, the status and the rest again.
    sync->bindings().observe(notify);
    sync->busy().observe(notify);
    sync->status().observe(notify);
    sync->progress().observe(notify);
    sync->progressGeneration().observe(notify);
    sync->error().observe(notify);
    sync->selectedProjectID().observe(notify);
    sync->activeBindingID().observe(notify);
    sync->loaded().observe(notify);
}

// What RemoteTaskWorkflow::isRemoteSyncBusy reads.
void onRemoteSyncInputs(AppModel& model, const ModelFeed::Notify& notify)
{
    // The busy answer is computed and has no observers of its own, so each value it depends on
    // must be followed here; one left out would leave the mirror with an old answer until another
    // input changed.
    model.remoteTasks().preparingRemoteTask.observe(notify);
    model.remoteTasks().remoteAutoSyncTask.observe(notify);
    if (model.projectSynchronizer())
        model.projectSynchronizer()->busy().observe(notify);
}

// An empty optional tells the views that there is no synchronizer, which differs from one that
// exists but has no bindings yet.
std::optional<SyncState> syncState(const AppModel& model)
{
    const auto& sync = model.projectSynchronizer();
    if (!sync)
        return std::nullopt;
    // The values are matched by position, so this order must follow SyncState's own. All are read
    // in one run on the main strand, so they belong together.
    return SyncState{sync->bindings().get(), sync->busy().get(), sync->status().get(), sync->progress().get(),
        sync->progressGeneration().get(), sync->error().get(), sync->selectedProjectID().get(),
        sync->activeBindingID().get(), sync->loaded().get()};
}

// The registry's statuses change on its strand; the agents offered follow the enabled agents
// of the host configuration.
void onAgents(AppModel& model, const ModelFeed::Notify& notify)
{
    model.host().addObserver(notify);
    // The observer is added on the registry's own strand, and the closure keeps the registry alive
    // until then. Attach queues its first read on that strand after this post, so the observer is
    // in place before the read and no change falls between the two.
    if (const auto registry = model.registry())
        asio::post(registry->strand(), [registry, notify] { registry->addObserver(notify); });
}

// Runs on the registry's strand when there is a registry, otherwise on the main strand. The two
// parts are filled independently, and a missing one keeps its default.
AgentsState agentsState(const AppModel& model)
{
    AgentsState agents;
    if (const auto registry = model.registry())
        agents.statuses = registry->statuses();
    if (const auto& infos = model.agentInfos())
        agents.agentInfos = infos->get();
    return agents;
}

void onRemoteDisplay(AppModel& model, const ModelFeed::Notify& notify)
{
    // Same order as for the registry: the post comes before attach's first read on that strand, so
    // a status set in between is still announced.
    if (const auto environment = model.remoteDisplay())
        asio::post(environment->strand(), [environment, notify] { environment->addStatusObserver(notify); });
}

std::string remoteDisplayStatus(const AppModel& model)
{
    // Without an environment the status reads as an empty string.
    const auto& environment = model.remoteDisplay();
    return environment ? environment->status() : std::string();
}

// A field of the Proxy environment setup, which exists only on a Proxy: a Client never makes it
// and keeps the state's initial value.
template <typename T, Support::ObservedChange change>
void addProxyEnvironmentSource(ModelFeed& feed, ModelField field,
    Support::Observed<T, change> Execution::ProxyEnvironmentSetup::*source, T ModelState::*member)
{
    auto setup = [](AppModel& model) -> std::shared_ptr<Execution::ProxyEnvironmentSetup> {
        // The role is tested before the model is asked for the setup, so under any other role
        // neither subscribing nor capturing calls that accessor.
        if (model.mode().role() != AmbrelProtocol::MacRole::Proxy)
            return nullptr;
        return model.proxyEnvironmentSetup();
    };
    feed.addSource(
        field, ModelFeed::Owner::Model,
        [setup, source](AppModel& model, ModelFeed::Notify notify) {
            if (const auto found = setup(model))
                ((*found).*source).observe(std::move(notify));
        },
        [setup, source, member](AppModel& model) -> ModelFeed::Change {
            const auto found = setup(model);
            // The value is copied into the closure while the setup is held, so the change does not
            // depend on the setup's lifetime. Without a setup it writes a T{}, so T must be
            // default-constructible.
            return [value = found ? ((*found).*source).get() : T{}, member](
                       ModelState& state) mutable { state.*member = std::move(value); };
        });
}

// A field of the web preview's controller, which the web pane makes on its first appearance;
// until then the state keeps its empty value.
template <typename T>
void addWebSource(ModelFeed& feed, ModelField field, Support::Observed<T> Proxy::RemoteWebController::*source,
    T ModelState::*member)
{
    feed.addSource(
        field, ModelFeed::Owner::Model,
        [source](AppModel& model, ModelFeed::Notify notify) {
            // The closure ends up in an observer stored inside the model, so it refers to the
            // model without owning it; an owning pointer there would keep the model alive through
            // itself.
            auto follow = [&model, source, notify] {
                if (const auto& controller = model.remoteWebController().get())
                    ((*controller).*source).observe(notify);
            };
            // Covers a controller that already exists at attach; the observer below covers one
            // made later.
            follow();
            // The controller is made once, so each of its fields is followed once.
            model.remoteWebController().observe([follow, notify] {
                // Following the new controller's field announces only later changes, so the
                // explicit notify is needed to copy what the field already holds.
                follow();
                notify();
            });
        },
        [source, member](AppModel& model) -> ModelFeed::Change {
            const auto& controller = model.remoteWebController().get();
            return [value = controller ? ((*controller).*source).get() : T{}, member](
                       ModelState& state) mutable { state.*member = std::move(value); };
        });
}

} // namespace

// Called once, from the constructor; a second call would add each source again. Attach copies the
// finished table and handles it in this order: subscribe, then a first copy, source by source.
// Attaching again subscribes anew under a fresh link, while the earlier observers stay idle.
void ModelFeed::addSources()
{
    // This form names an accessor of a state area and a field inside it: it observes
    // account().auth and writes state.auth. The shorter form, as for LoadingInitialData, names an
    // observed field of the model itself. Both sides must have the same T, so a mismatched pair
    // does not compile.
    addSource(ModelField::Auth, &AppModel::account, &AccountState::auth, &ModelState::auth);
    addSource(ModelField::LoadingInitialData, &AppModel::loadingInitialData, &ModelState::loadingInitialData);
    addSource(ModelField::Connection, &AppModel::account, &AccountState::connection, &ModelState::connection);
    addSource(ModelField::Pairings, &AppModel::pairing, &PairingState::pairings, &ModelState::pairings);
    addSource(ModelField::Devices, &AppModel::pairing, &PairingState::devices, &ModelState::devices);
    addSource(ModelField::PairingQR, &AppModel::pairing, &PairingState::pairingQR, &ModelState::pairingQR);
    addSource(ModelField::PairingQRExpiresAt, &AppModel::pairing,
        &PairingState::pairingQRExpiresAt, &ModelState::pairingQRExpiresAt);
    addSource(ModelField::PairingConnectionCode, &AppModel::pairing,
        &PairingState::pairingConnectionCode, &ModelState::pairingConnectionCode);
    addSource(ModelField::PairingOfferError, &AppModel::pairing,
        &PairingState::pairingOfferError, &ModelState::pairingOfferError);
    addSource(ModelField::PhoneWatches, &AppModel::pairing, &PairingState::phoneWatches, &ModelState::phoneWatches);
    addSource(ModelField::Summaries, &AppModel::summaries, &ModelState::summaries);
    addSource(ModelField::ScreenPermission, &AppModel::screenPermission, &ModelState::screenPermission);
    addSource(
        ModelField::AccessibilityPermission, &AppModel::accessibilityPermission, &ModelState::accessibilityPermission);
    addSource(ModelField::Usage, &AppModel::usage, &ModelState::usage);
    addSource(ModelField::LastError, &AppModel::lastError, &ModelState::lastError);
    addSource(ModelField::SwitchingClientMode, &AppModel::switchingClientMode, &ModelState::switchingClientMode);
    addSource(ModelField::LocalSessionGateways, &AppModel::localSessionGateways, &ModelState::localSessionGateways);
    addSource(ModelField::RemoteHost, &AppModel::remoteHost, &ModelState::remoteHost);
    addSource(ModelField::LocalProviderInfo, &AppModel::agentSettings, &AgentSettingsState::localProviderInfo,
        &ModelState::localProviderInfo);
    addSource(ModelField::LoadingPendingAgentSettings, &AppModel::agentSettings,
        &AgentSettingsState::loadingPendingAgentSettings, &ModelState::loadingPendingAgentSettings);
    addSource(ModelField::PendingAgentSettingsErrors, &AppModel::agentSettings,
        &AgentSettingsState::pendingAgentSettingsErrors, &ModelState::pendingAgentSettingsErrors);
    addSource(ModelField::PreparingRemoteTask, &AppModel::remoteTasks,
        &RemoteTaskState::preparingRemoteTask, &ModelState::preparingRemoteTask);
    addSource(ModelField::RemoteTaskStatus, &AppModel::remoteTasks,
        &RemoteTaskState::remoteTaskStatus, &ModelState::remoteTaskStatus);
    addSource(ModelField::RemoteTaskErrors, &AppModel::remoteTasks,
        &RemoteTaskState::remoteTaskErrors, &ModelState::remoteTaskErrors);
    addSource(ModelField::RemoteSyncNotices, &AppModel::remoteTasks,
        &RemoteTaskState::remoteSyncNotices, &ModelState::remoteSyncNotices);
    addSource(ModelField::FailedAutoPulls, &AppModel::remoteTasks,
        &RemoteTaskState::failedAutoPulls, &ModelState::failedAutoPulls);
    addSource(ModelField::PendingRemoteMessages, &AppModel::remoteTasks,
        &RemoteTaskState::pendingRemoteMessages, &ModelState::pendingRemoteMessages);
    addSource(ModelField::ReturnedNewSessionMessages, &AppModel::remoteTasks,
        &RemoteTaskState::returnedNewSessionMessages, &ModelState::returnedNewSessionMessages);
    addSource(
        ModelField::PendingPreviewApprovals, &AppModel::pendingPreviewApprovals, &ModelState::pendingPreviewApprovals);

    // These lists are computed by the model on each capture. Five sources share onPairingInputs,
    // so one change to the pairings leads to five separate captures.
    addSource(ModelField::PendingPairingRequests, Owner::Model, onPairingInputs, [](AppModel& model) {
        return assign(&ModelState::pendingPairingRequests, model.pendingPairingRequests());
    });
    addSource(ModelField::PairedDevices, Owner::Model, onPairingInputs,
        [](AppModel& model) { return assign(&ModelState::pairedDevices, model.pairedDevices()); });
    addSource(ModelField::ActivePairings, Owner::Model, onPairingInputs,
        [](AppModel& model) { return assign(&ModelState::activePairings, model.activePairings()); });

    // The configuration is copied whole on the main strand, so the mirror never shares the host
    // store's object.
    addSource(
        ModelField::Host, Owner::Model, [](AppModel& model, Notify notify) { model.host().addObserver(std::move(notify)); },
        [](AppModel& model) { return assign(&ModelState::host, *model.host().config()); });
    // A host change is announced through the host store, yet the capture still moves to the
    // registry's strand, where the statuses may be read.
    addSource(ModelField::Agents, Owner::Registry, onAgents,
        [](AppModel& model) { return assign(&ModelState::agents, agentsState(model)); });
    addSource(ModelField::Sync, Owner::Model, onSynchronizer,
        [](AppModel& model) { return assign(&ModelState::sync, syncState(model)); });
    // Nothing is subscribed, so the mode is copied once per attach, by the first copy.
    addSource(
        ModelField::Mode, Owner::Model, [](AppModel&, Notify) {},
        [](AppModel& model) { return assign(&ModelState::mode, model.mode()); });
    // The connection input is what refreshes this value: the identifier is set as the relay
    // connects, and that change triggers the copy.
    addSource(ModelField::LocalDeviceId, Owner::Model, onPairingInputs,
        [](AppModel& model) { return assign(&ModelState::localDeviceId, model.localDeviceId()); });
    // Calls a static function on the model's sync view, so it needs no synchronizer instance.
    addSource(ModelField::UpstreamProxyPairing, Owner::Model, onPairingInputs, [](AppModel& model) {
        return assign(&ModelState::upstreamProxyPairing,
            Sync::ProjectSynchronizer::upstreamProxyPairing(model.projectSyncModel()));
    });

    addSource(ModelField::RemoteSyncBusy, Owner::Model, onRemoteSyncInputs, [](AppModel& model) {
        return assign(&ModelState::remoteSyncBusy, model.remoteTaskWorkflow().isRemoteSyncBusy());
    });

    using Execution::ProxyEnvironmentSetup;
    // The helpers are free functions, so they register through the feed's public addSource. These
    // sources are declared for every role; the role is checked only when they subscribe or
    // capture.
    addProxyEnvironmentSource(*this, ModelField::ProxyEnvironmentBusy, &ProxyEnvironmentSetup::busy,
        &ModelState::proxyEnvironmentBusy);
    addProxyEnvironmentSource(*this, ModelField::ProxyEnvironmentStatus, &ProxyEnvironmentSetup::status,
        &ModelState::proxyEnvironmentStatus);
    addProxyEnvironmentSource(
        *this, ModelField::TartInstalled, &ProxyEnvironmentSetup::tartInstalled, &ModelState::tartInstalled);
    addProxyEnvironmentSource(*this, ModelField::TartVMs, &ProxyEnvironmentSetup::vms, &ModelState::tartVMs);
    addProxyEnvironmentSource(*this, ModelField::Xcodes, &ProxyEnvironmentSetup::xcodes, &ModelState::xcodes);
    addProxyEnvironmentSource(
        *this, ModelField::SelectedVM, &ProxyEnvironmentSetup::selectedVM, &ModelState::selectedVM);
    addProxyEnvironmentSource(
        *this, ModelField::SelectedXcode, &ProxyEnvironmentSetup::selectedXcode, &ModelState::selectedXcode);

    addSource(ModelField::RemoteDisplayStatus, Owner::RemoteDisplay, onRemoteDisplay,
        [](AppModel& model) { return assign(&ModelState::remoteDisplayStatus, remoteDisplayStatus(model)); });

    using Proxy::RemoteWebController;
    // Each of these sources watches for the controller on its own, so its creation triggers one
    // copy per source.
    addWebSource(*this, ModelField::WebPorts, &RemoteWebController::ports, &ModelState::webPorts);
    addWebSource(*this, ModelField::WebSites, &RemoteWebController::sites, &ModelState::webSites);
    addWebSource(*this, ModelField::WebMappings, &RemoteWebController::mappings, &ModelState::webMappings);
    addWebSource(*this, ModelField::WebSiteForwards, &RemoteWebController::siteForwards, &ModelState::webSiteForwards);
    addWebSource(*this, ModelField::WebOpeningSite, &RemoteWebController::openingSite, &ModelState::webOpeningSite);
    addWebSource(*this, ModelField::WebLoading, &RemoteWebController::loading, &ModelState::webLoading);
    addWebSource(*this, ModelField::WebOpening, &RemoteWebController::opening, &ModelState::webOpening);
    addWebSource(*this, ModelField::WebError, &RemoteWebController::error, &ModelState::webError);
}

} // namespace Ambrel::UI
