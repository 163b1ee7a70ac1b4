/*
 * Starts an agent process in a throwaway folder, opens one session with it and translates the
 * reply into a list of settings. discoverSettings owns the folder, probeIn owns the process, its
 * connection and the time limit, and readSettings holds the protocol exchange. The two outer
 * layers each store a failure, clean up what they own and only then rethrow it, so the caller sees
 * the first error after the cleanup. sessionSettings is a plain translation that needs no process,
 * so it can be called on any reply.
 */
#include "Ambrel/Agents/SettingsDiscovery.hpp"

#include "ACP/ACPAgent.hpp"
#include "ACP/JSONRPCError.hpp"
#include "ACP/ProcessTransport.hpp"
#include "Ambrel/Agents/CatalogDelegate.hpp"
#include "Ambrel/Agents/ClientIdentity.hpp"
#include "Ambrel/Agents/CodexModelCatalog.hpp"
#include "Ambrel/Agents/LaunchSpecification.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RemoteAgentSupport.hpp"
#include "Foundation/UUIDText.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

namespace Ambrel::Agents {

using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::RPCErrorInfo;
using AmbrelProtocol::SessionSetting;

namespace {

const char* const noModelsMessage
    = "The provider did not report model options. Check its sign-in and try loading models again.";

// Built on the first call, so it does not depend on the order in which static objects of other
// source files are initialised.
const Platform::Logger& discoveryLog()
{
    static const Platform::Logger log{"SettingsDiscovery"};
    return log;
}

// A new private folder for one probe. The name is new, so an existing folder is an error too.
std::filesystem::path makeProbeFolder(std::filesystem::path base)
{
    if (base.empty())
        base = std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::filesystem::path folder = base / ("ambrel-model-catalog-" + Foundation::newUUIDText());
    // mkdir reports an existing folder as an error, where create_directory would accept it. The
    // mode is given at creation, so the folder is never open to other users, not even briefly.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot create " + folder.string());
    return folder;
}

void removeProbeFolder(const std::filesystem::path& folder)
{
    // The error_code form is used because this runs while a probe failure may be waiting to be
    // rethrown, and a filesystem error thrown here would replace it.
    std::error_code ignored; // A leftover folder in the temporary folder does no harm.
    std::filesystem::remove_all(folder, ignored);
}

// Closes the agent once `limit` has passed, unless the timer is cancelled first. The timer
// lives on its own strand, so the probe cancels it from any thread.
class Watchdog {
public:
    Watchdog(asio::any_io_executor executor, std::weak_ptr<ACP::ACPAgent> agent, std::chrono::milliseconds limit)
        : strand_(asio::make_strand(executor))
        , timer_(std::make_shared<asio::steady_timer>(strand_, limit))
    {
        // The coroutine gets its own reference to the timer and no pointer to this object, so it
        // may finish after the Watchdog is destroyed. The agent is held weakly, so a waiting
        // watchdog does not keep it alive.
        asio::co_spawn(strand_, watch(timer_, std::move(agent)), Platform::logFailure(discoveryLog(), "watchdog"));
    }

    void cancel()
    {
        // A timer must not be used from two threads at once, so the cancel is posted to the strand
        // that also runs the wait. The lambda owns the timer too, since the Watchdog may be gone
        // when it runs.
        asio::post(strand_, [timer = timer_] { timer->cancel(); });
    }

private:
    static asio::awaitable<void> watch(std::shared_ptr<asio::steady_timer> timer, std::weak_ptr<ACP::ACPAgent> weakAgent)
    {
        auto [error] = co_await timer->async_wait(Platform::noThrow);
        if (error)
            co_return; // Cancelled: the probe ended in time.
        if (auto agent = weakAgent.lock())
            co_await agent->close();
    }

    Platform::Strand strand_;
    std::shared_ptr<asio::steady_timer> timer_;
};

bool hasModelSetting(const std::vector<SessionSetting>& settings)
{
    // The category decides, not the identifier: an option with another id still counts when its
    // category is "model".
    return std::any_of(settings.begin(), settings.end(),
                       [](const SessionSetting& setting) { return setting.category == "model"; });
}

SessionSetting settingOf(const ACP::ConfigOption& option)
{
    SessionSetting setting{option.id, option.name, option.category, option.currentValue, {}};
    for (const auto& value : option.options)
        setting.options.push_back(OptionChoice{value.value, value.name, value.description});
    return setting;
}

SessionSetting modelSettingOf(const ACP::SessionModelState& models)
{
    // The category "model" is what makes this setting satisfy hasModelSetting, just as an option
    // reported by the agent would.
    SessionSetting setting{"model", "Model", "model", models.currentModelId, {}};
    for (const auto& model : models.availableModels)
        setting.options.push_back(OptionChoice{model.modelId, model.name, model.description});
    return setting;
}

// The one session exchange of a probe.
asio::awaitable<std::vector<SessionSetting>> readSettings(ACP::ACPAgent& agent, const AgentDefinition& definition,
                                                          const std::filesystem::path& folder)
{
    // The response is kept because its capabilities decide below whether the session may be closed
    // explicitly.
    const ACP::InitializeResponse initialized = co_await agent.initialize();
    const Foundation::JSONValue meta
        = definition.id == "claude" ? AmbrelProtocol::RemoteAgentSupport::claudeWorkspaceMeta() : nullptr;
    const ACP::NewSessionResponse reply = co_await agent.newSession(folder.string(), {}, {}, meta);
    std::vector<SessionSetting> settings = sessionSettings(reply);
    // Ended as the protocol allows, so that an agent keeps nothing of the probe running.
    if (initialized.agentCapabilities && initialized.agentCapabilities->hasSessionCapability("close")) {
        // Only a JSONRPCError is absorbed. Another exception leaves this coroutine, and probeIn
        // then fails the probe although the settings were already read.
        try {
            co_await agent.closeSession(reply.sessionId);
        } catch (const ACP::JSONRPCError&) {
            // The settings are read; the process ends next anyway.
        }
    }
    // Merged before returning, so that the check for a model setting in probeIn sees the merged
    // list.
    if (definition.id == "codex")
        settings = CodexModelCatalog::mergeModels(std::move(settings));
    co_return settings;
}

// Starts the agent in `folder`, reads its settings and ends the process on every path.
asio::awaitable<std::vector<SessionSetting>> probeIn(const std::filesystem::path& folder, AgentDefinition definition,
                                                     const DiscoveryOptions& options)
{
    auto executor = co_await asio::this_coro::executor;
    LaunchSpecification launch = co_await launchSpec(definition, false, std::nullopt, options.services);
    auto transport = ACP::ProcessTransport::make(executor, std::move(launch.executable), std::move(launch.arguments),
                                                 std::move(launch.environment), folder, ACP::Framing::Lines);
    auto delegate = std::make_shared<CatalogDelegate>();
    auto agent = ACP::ACPAgent::make(executor, transport, clientIdentity(discoveryClientTitle), delegate);
    co_await transport->start();
    // The handler is in place before the connection starts, so that the first incoming message
    // already finds it.
    co_await agent->connection().setHandler(agent);
    co_await agent->connection().start();
    // The limit covers only what follows: finding the launch specification and starting the
    // transport are not counted. With the default of 25000 ms, an agent silent for 25 s from here
    // is closed, and the request waiting in readSettings fails.
    Watchdog watchdog(executor, agent, options.watchdog);
    std::vector<SessionSetting> settings;
    // co_await is not allowed inside a catch handler, so the failure is stored and the
    // asynchronous shutdown runs after the block, on success and failure alike.
    std::exception_ptr failure;
    try {
        settings = co_await readSettings(*agent, definition, folder);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await agent->close();
    watchdog.cancel();
    // The process ends before its working folder is removed, so that nothing writes there later.
    co_await transport->stop();
    // Tested before the model check: after a failure the list is empty, and the check would hide
    // the real cause behind the message about missing models.
    if (failure)
        std::rethrow_exception(failure);
    if (!hasModelSetting(settings))
        throw RPCErrorInfo(RPCErrorInfo::Code::Unavailable, noModelsMessage);
    co_return settings;
}

} // namespace

asio::awaitable<std::vector<SessionSetting>> discoverSettings(AgentDefinition definition, DiscoveryOptions options)
{
    const std::filesystem::path folder = makeProbeFolder(options.temporaryFolder);
    std::vector<SessionSetting> settings;
    std::exception_ptr failure;
    try {
        // probeIn takes the folder and the options by reference. Both live in this coroutine's
        // frame, which stays until the awaited probe has ended.
        settings = co_await probeIn(folder, std::move(definition), options);
    } catch (...) {
        failure = std::current_exception();
    }
    removeProbeFolder(folder);
    if (failure)
        std::rethrow_exception(failure);
    co_return settings;
}

std::vector<SessionSetting> sessionSettings(const ACP::NewSessionResponse& response)
{
    std::vector<SessionSetting> settings;
    for (const auto& option : response.configOptions.value_or(std::vector<ACP::ConfigOption>{})) {
        // For example, of "agent", "mode" with two choices and "model" with none, only "mode" is
        // kept. No model setting is then present, so the reply's separate model list is used
        // below.
        if (option.id == "agent" || option.options.empty())
            continue;
        settings.push_back(settingOf(option));
    }
    if (hasModelSetting(settings))
        return settings;
    if (response.models && !response.models->availableModels.empty())
        settings.push_back(modelSettingOf(*response.models));
    return settings;
}

} // namespace Ambrel::Agents
