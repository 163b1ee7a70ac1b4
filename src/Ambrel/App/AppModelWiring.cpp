// The production services of the application model, built in their fixed order and linked
// back to the model through weak callbacks.
#include "Ambrel/App/AppModelWiring.hpp"

#include "Ambrel/Agents/AgentRegistry.hpp"
#include "Ambrel/Dispatch/HostController.hpp"
#include "Ambrel/Execution/GuestWorkerExecution.hpp"
#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Schedule/LocalCronScheduler.hpp"
#include "Ambrel/Schedule/LocalUsageService.hpp"
#include "Ambrel/Screen/SystemdRemoteDisplayEnvironment.hpp"
#include "Ambrel/Screen/TartGuestDesktopService.hpp"
#include "Ambrel/Screen/WatchdogControlLease.hpp"
#include "Ambrel/Screen/X11ScreenService.hpp"
#include "Ambrel/Screen/X11ScreenSource.hpp"
#include "Ambrel/Screen/XTestInputService.hpp"
#include "Ambrel/Sessions/SessionFileWriters.hpp"
#include "Ambrel/Sessions/SessionGroupLookup.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/HostFacts.hpp"
#include "Ambrel/Support/ServiceAddress.hpp"
#include "Ambrel/Support/StandardDefaults.hpp"
#include "Ambrel/Tunnels/LoopbackStaticSiteServer.hpp"
#include "Ambrel/Tunnels/LoopbackTunnelService.hpp"
#include "Ambrel/Tunnels/ProcessPreviewRunner.hpp"
#include "AmbrelClient/HistorySync/GitCLIProjectStore.hpp"
#include "AmbrelClient/ProjectSync/FolderProjectSyncStore.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "AmbrelClient/Service/CredentialStore.hpp"
#include "Platform/Desktop/KeychainStore.hpp"
#include "Platform/Desktop/SecretStorageChoice.hpp"
#include "Platform/Desktop/X11Display.hpp"
#include "Platform/Desktop/X11InputInjector.hpp"
#include "Platform/HTTPSession.hpp"

#include <exception>
#include <utility>

namespace Ambrel::App {

// The mutex is needed because callbacks may read the link from pool threads while the model is
// being attached.
void AppModelLink::attach(const std::shared_ptr<AppModel>& model)
{
    std::lock_guard lock(mutex_);
    model_ = model;
}

// The lock covers only the making of the strong reference, not its use. The result is null before
// attach() as well as after the model is gone, so callers must check it.
std::shared_ptr<AppModel> AppModelLink::model() const
{
    std::lock_guard lock(mutex_);
    return model_.lock();
}

asio::awaitable<void> AppModelLink::sendFrame(std::string deviceId, AmbrelProtocol::StreamFrame frame) const
{
    // Held in the coroutine's frame until the send ends, so the model cannot disappear while its
    // main strand is working on the frame.
    const auto held = model();
    if (!held)
        co_return;
    // Making the awaitable off the main strand is fine because Asio coroutines start suspended:
    // the body first runs when onStrand runs it there.
    auto sending = held->sendStreamFrame(std::move(frame), std::move(deviceId));
    co_await Platform::onStrand(held->mainStrand(), std::move(sending));
}

asio::awaitable<void> AppModelLink::streamStopped(std::string deviceId, std::uint32_t streamId, std::string reason) const
{
    const auto held = model();
    if (!held)
        co_return;
    // The texts are moved into the model's coroutine, so nothing in it refers back to the caller's
    // arguments.
    auto telling = held->notifyScreenStopped(std::move(deviceId), streamId, std::move(reason));
    co_await Platform::onStrand(held->mainStrand(), std::move(telling));
}

asio::awaitable<void> AppModelLink::tunnelClosed(
    std::string deviceId, std::uint32_t tunnelId, std::optional<std::string> reason) const
{
    const auto held = model();
    if (!held)
        co_return;
    auto telling = held->notifyTunnelClosed(std::move(deviceId), tunnelId, std::move(reason));
    co_await Platform::onStrand(held->mainStrand(), std::move(telling));
}

// The model's answer is passed on unchanged. An empty answer also stands for a missing model, so
// the scheduler cannot tell the two apart.
asio::awaitable<std::optional<std::string>> AppModelLink::fireScheduledTask(AmbrelProtocol::ScheduledTask task) const
{
    const auto held = model();
    if (!held)
        co_return std::nullopt;
    auto starting = held->startScheduledTask(std::move(task));
    co_return co_await Platform::onStrand(held->mainStrand(), std::move(starting));
}

namespace {

// The vault of this role: a Proxy and a Client on one computer keep separate ones.
std::shared_ptr<AmbrelClient::CredentialStore> makeCredentialVault(AmbrelProtocol::MacRole role)
{
    // Only the Proxy role gets the name ending in "proxy"; every other role shares the one ending
    // in "client". The name selects the stored credentials, so changing it makes the storage look
    // under another name.
    const std::string service
        = std::string("com.velmora.ambrel.mac.") + (role == AmbrelProtocol::MacRole::Proxy ? "proxy" : "client");
    // The keychain check is passed as a function, which leaves it to the choice of storage whether
    // and when to run it.
    std::shared_ptr<Platform::SecretStorage> storage = Platform::Desktop::chooseSecretStorage(
        Support::userDefaults(), service, Support::appDataDirectory("secrets"), [] { return Platform::Desktop::KeychainStore::serviceAnswers(); });
    return std::make_shared<AmbrelClient::CredentialStore>(std::move(storage), true);
}

// Input injection needs this login's X display; without local execution there is none.
std::shared_ptr<Platform::InputInjector> makeInputInjector(const Host::ExecutionMode& mode)
{
    if (!mode.localExecutionAllowed())
        return nullptr;
    // A display that cannot be opened costs only input injection: the failure is logged and null
    // returned, so the rest of the services are still built.
    try {
        return std::make_shared<Platform::Desktop::X11InputInjector>(Platform::Desktop::X11Display::open());
    } catch (const std::exception& error) {
        Platform::Logger("app").warning(std::string("Input injection is unavailable: ") + error.what());
        return nullptr;
    }
}

} // namespace

AppModelServices makeAppModelServices(
    asio::any_io_executor pool, Platform::Strand main, Host::ExecutionMode mode, std::shared_ptr<AppModelLink> link)
{
    AppModelServices services;
    services.mode = mode;
    services.background = pool;
    services.hostName = [] { return std::optional<std::string>(Support::hostDeviceName()); };
    services.sleepInhibitor = std::make_shared<Platform::Desktop::LogindSleepInhibitor>();
    // Every service takes the rules of this mode, never the process's own.
    const auto localAllowed = [mode] { return mode.localExecutionAllowed(); };
    const auto requireLocal = [mode] { mode.requireLocalExecution(); };
    const auto clientUsesProxy = [mode] { return mode.clientUsesProxy(); };

    services.host = std::make_shared<Host::HostStore>(Host::HostStore::standardFile());
    services.credentials = makeCredentialVault(mode.role());
    services.agentInfos = std::make_shared<Support::Locked<std::vector<AmbrelProtocol::AgentInfo>>>(
        std::vector<AmbrelProtocol::AgentInfo>{});

    auto catalog = Agents::AgentCatalogServices::standard(pool, localAllowed);
    const std::weak_ptr<Host::HostStore> weakHost = services.host;
    services.registry = std::make_shared<Agents::AgentRegistry>(main, catalog, [weakHost] {
        const auto host = weakHost.lock();
        return host ? host->config()->customAgents : std::vector<Host::CustomAgent>{};
    });
    // One folder store for the dispatcher, the executions' sync gate and the synchronizer.
    const auto projectSync = std::make_shared<AmbrelClient::FolderProjectSyncStore>(pool);
    services.projectSync = projectSync;
    Execution::TartDesktopRuntime::Setup runtimeSetup = Execution::TartDesktopRuntime::Setup::current();
    runtimeSetup.requireLocalExecution = requireLocal;
    services.tart = runtimeSetup;
    auto executionServices = Execution::GuestWorkerExecution::Services::standard(pool, projectSync);
    executionServices.localExecutionAllowed = localAllowed;
    executionServices.tart = runtimeSetup;
    const auto makeExecution = Execution::GuestWorkerExecution::factory(pool, std::move(executionServices));
    auto sessionServices = Sessions::SessionServices::standard(catalog);
    services.sessionWriters = std::make_shared<Sessions::SessionFileWriters>();
    sessionServices.fileExecutor = services.sessionWriters->executor();
    sessionServices.makeExecution = makeExecution;
    sessionServices.installAdapter = [registry = services.registry](std::string agentId) {
        return Agents::installMissingAdapter(registry, std::move(agentId));
    };
    services.sessions
        = std::make_shared<Sessions::SessionManager>(pool, services.host->snapshot(), std::move(sessionServices));
    services.api = AmbrelClient::APIClient::make(
        pool, Support::serverBaseURL(), services.credentials, std::make_shared<Platform::HTTPSession>());

    const auto environment = Screen::SystemdRemoteDisplayEnvironment::forApplication(pool);
    services.remoteDisplay = environment;
    const auto sendFrame = [link](std::string deviceId, AmbrelProtocol::StreamFrame frame) {
        return link->sendFrame(std::move(deviceId), std::move(frame));
    };
    const auto streamStopped = [link](std::string deviceId, std::uint32_t streamId, std::string reason) {
        return link->streamStopped(std::move(deviceId), streamId, std::move(reason));
    };
    Screen::X11ScreenService::Options screenOptions;
    screenOptions.source = Screen::X11ScreenSource::forSession();
    screenOptions.send = sendFrame;
    screenOptions.stopped = streamStopped;
    screenOptions.environment = environment;
    screenOptions.requireLocalExecution = requireLocal;
    screenOptions.clientUsesProxy = clientUsesProxy;
    services.screen = Screen::X11ScreenService::create(pool, std::move(screenOptions));

    Screen::TartGuestDesktopService::Options desktopOptions(main);
    desktopOptions.config = services.host->snapshot();
    desktopOptions.send = sendFrame;
    desktopOptions.stopped = streamStopped;
    desktopOptions.runtime = std::make_shared<const Execution::TartDesktopRuntime>(std::move(runtimeSetup));
    services.desktop = Screen::TartGuestDesktopService::create(std::move(desktopOptions));

    services.tunnels = Tunnels::LoopbackTunnelService::create(pool, sendFrame,
        [link](std::string deviceId, std::uint32_t tunnelId, std::optional<std::string> reason) {
            return link->tunnelClosed(std::move(deviceId), tunnelId, std::move(reason));
        });
    services.cron = std::make_shared<Schedule::LocalCronScheduler>(pool, Schedule::LocalCronScheduler::standardFile(),
        [link](AmbrelProtocol::ScheduledTask task) { return link->fireScheduledTask(std::move(task)); });

    // Read from any executor: only the configuration snapshot, never the model.
    const auto snapshot = services.host->snapshot();
    Sessions::setSessionGroupLookup(
        [snapshot](const std::string& sessionId) { return AppModel::sessionGroupID(*snapshot, sessionId); });

    Screen::XTestInputService::Options inputOptions;
    inputOptions.injector = makeInputInjector(mode);
    inputOptions.requireLocalExecution = requireLocal;
    inputOptions.clientUsesProxy = clientUsesProxy;
    services.input = std::make_shared<Screen::XTestInputService>(std::move(inputOptions));

    Screen::WatchdogControlLease::Options leaseOptions;
    leaseOptions.input = services.input;
    leaseOptions.waitClock = Platform::bootWaitClock();
    services.nativeControl = Screen::WatchdogControlLease::create(main, std::move(leaseOptions));

    const auto staticSites = std::make_shared<Tunnels::LoopbackStaticSiteServer>(pool);
    Tunnels::ProcessPreviewRunner::Options previewOptions;
    previewOptions.staticSites = staticSites;
    previewOptions.requireLocalExecution = requireLocal;
    services.previews = Tunnels::ProcessPreviewRunner::create(pool, std::move(previewOptions));
    services.usageReports = std::make_shared<Schedule::LocalUsageService>(
        pool, Schedule::LocalUsageService::Readers::standard(pool, catalog));

    Dispatch::HostServices hostServices;
    hostServices.sessions = services.sessions;
    hostServices.providerCatalog = services.sessions->providerCatalog();
    hostServices.config = services.host->snapshot();
    hostServices.agents = services.agentInfos;
    hostServices.host = services.host.get();
    hostServices.screen = services.screen;
    hostServices.input = services.input;
    hostServices.nativeControl = services.nativeControl;
    hostServices.desktop = services.desktop;
    hostServices.tunnels = services.tunnels;
    hostServices.previews = services.previews;
    hostServices.staticSites = staticSites;
    hostServices.cron = services.cron;
    hostServices.usageReports = services.usageReports;
    hostServices.projectSync = projectSync;
    hostServices.sendFrame = sendFrame;
    hostServices.makeExecution = makeExecution;
    // The git store works through the folder store, which it keeps alive with it.
    const auto gitStore = std::make_shared<AmbrelClient::GitCLIProjectStore>(pool, *projectSync);
    hostServices.gitProjects
        = std::shared_ptr<AmbrelClient::GitProjectStore>(gitStore.get(), [gitStore, projectSync](auto*) {});
    services.gitProjects = hostServices.gitProjects;
    services.controller = std::make_shared<Dispatch::HostController>(pool, main, mode, std::move(hostServices));
    return services;
}

// The model needs its services, and their callbacks need the model. The link breaks this circle:
// it is made empty, given to the services, and filled once the model exists.
std::shared_ptr<AppModel> makeAppModel(asio::any_io_executor pool, Platform::Strand main, Host::ExecutionMode mode)
{
    const auto link = std::make_shared<AppModelLink>();
    auto services = makeAppModelServices(pool, main, mode, link);
    // Copied first because the services are moved into the model on the next line, and the change
    // callback is still to be set on the store.
    const auto host = services.host;
    auto model = std::make_shared<AppModel>(main, std::move(services));
    // From here on the services' callbacks reach the model; earlier ones found none and were
    // dropped.
    link->attach(model);
    // Last, so that no change made while building reaches a half-built model.
    const std::weak_ptr<AppModel> weak = model;
    // Weak because the model owns the store that holds this callback; a strong capture would keep
    // both alive forever.
    host->onChange = [weak] {
        if (const auto held = weak.lock())
            held->hostConfigDidChange();
    };
    return model;
}

} // namespace Ambrel::App
