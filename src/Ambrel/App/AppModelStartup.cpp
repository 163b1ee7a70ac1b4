// Turning the built model into a running host: the work that starts once per process.
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Schedule/CronScheduler.hpp"
#include "Ambrel/Screen/InputService.hpp"
#include "Ambrel/Screen/ScreenService.hpp"
#include "Ambrel/Sessions/SessionManager.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/UnixSocketServer.hpp"
#include "AmbrelClient/Service/APIClient.hpp"
#include "Platform/Async.hpp"
#include "Platform/ErrorDescription.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cassert>
#include <exception>
#include <stdexcept>
#include <utility>

namespace Ambrel::App {

// A non-empty root set in the services wins; an empty one falls back to the application's standard
// directory. The MCP socket path is built from this result, so it follows the same choice.
std::filesystem::path AppModel::dataRoot() const
{
    return services_.dataRoot.empty() ? Support::appDataRoot() : services_.dataRoot;
}

// The wiring stores a setup that already carries this mode's local-execution rule. Only services
// built without one fall back to reading the current setup.
Execution::TartDesktopRuntime::Setup AppModel::tartSetup() const
{
    return services_.tart ? *services_.tart : Execution::TartDesktopRuntime::Setup::current();
}

asio::awaitable<void> AppModel::start()
{
    assert(main_.running_in_this_thread());
    const auto self = shared_from_this();
    applyManagedDisplaySetting();
    if (mode().localExecutionAllowed()) {
        const auto manager = sessions();
        auto loading = manager->loadSessions();
        co_await Platform::onStrand(manager->strand(), std::move(loading));
        startMCPServer();
        preflightPermissions();
        startSessionOutputConsumer();
        tasks_.push_back("session outputs");
        if (const auto cron = services_.cron)
            co_await Platform::onStrand(cron->strand(), cron->start());
        followAgentStatuses();
        startMainTask("Agent refresh", [](AppModel& model) { return model.refreshAgents(); });
        co_await refreshSummaries();
        startUsageTask();
        co_await observePreviewApprovals();
    }

    co_await installExpiryHandler();
    const auto client = api_;
    const auto read = co_await client->currentSession();
    const auto& stored = read.session;
    if (!stored) {
        // The sign-in form says why the user is signed out when a sign-in was kept.
        if (read.unreadable)
            lastError_.set(std::string(unreadableSignIn));
        account_.auth.set(Auth{Auth::SignedOut{}});
        loadingInitialData_.set(false);
        co_return;
    }
    account_.auth.set(Auth{Auth::SignedIn{stored->user}});
    const auto manager = sessions();
    auto setting = manager->setCurrentUserId(std::optional<std::string>(stored->user.id));
    co_await Platform::onStrand(manager->strand(), std::move(setting));
    co_await refreshSummaries();
    // The window is usable without the service: the relay shows its own state while it
    // connects and retries.
    loadingInitialData_.set(false);
    auto connecting = connect(stored->deviceId);
    co_await std::move(connecting);
}

void AppModel::startSessionOutputConsumer()
{
    const std::weak_ptr<AppModel> weakModel = weak_from_this();
    auto consume = [weakModel]() -> asio::awaitable<void> {
        auto model = weakModel.lock();
        if (!model)
            co_return;
        auto consuming = model->consumeSessionOutputs();
        // The consumer holds the model only while it handles a value, never while it waits.
        model.reset();
        co_await std::move(consuming);
    };
    // The lambda itself is handed over, not the awaitable it returns, so its captured weak pointer
    // lives as long as the coroutine that reads it.
    asio::co_spawn(main_, std::move(consume), Platform::logFailure(Support::appLogger(), "Session output consumer"));
}

void AppModel::startMCPServer()
{
    assert(main_.running_in_this_thread());
    const std::weak_ptr<const AppModel> weakModel = weak_from_this();
    auto server = std::make_unique<Support::UnixSocketServer>(
        main_.get_inner_executor(), [weakModel](std::string request) -> asio::awaitable<std::string> {
            const auto model = weakModel.lock();
            if (!model)
                throw std::runtime_error("The application is shutting down");
            co_return co_await model->handleToolRequest(std::move(request));
        });
    try {
        server->start(dataRoot() / "mcp.sock");
    } catch (const std::exception&) {
        // Agents then find no socket; nothing retries.
        Support::appLogger().error("MCP socket failed: " + Platform::errorDescription(std::current_exception()));
        return;
    }
    mcpServer_ = std::move(server);
}

void AppModel::preflightPermissions()
{
    assert(main_.running_in_this_thread());
    const auto& screen = services_.screen;
    const auto& input = services_.input;
    // Asked once per configuration, not once per launch, even when the user said no.
    if (!mode().localExecutionAllowed() || !screen || !input || host().config()->permissionsRequested)
        return;
    try {
        host().markPermissionsRequested();
    } catch (const std::exception&) {
        // Logged by the store; the permissions are asked for again at the next start.
    }
    if (!screen->hasScreenCapturePermission())
        screen->requestScreenCapturePermission();
    if (!input->hasInputPermissions())
        input->requestAccessibilityPermission();
    startMainTask("Permission watch", [](AppModel& model) { return model.watchPermissions(); });
}

} // namespace Ambrel::App
