// Starting a session's agent process and reconnecting it to the session's conversation.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Agents/ClientIdentity.hpp"
#include "Ambrel/Agents/LaunchSpecification.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RemoteAgentSupport.hpp"
#include "Platform/PrivateDirectory.hpp"

#include <boost/asio/co_spawn.hpp>

#include <cassert>
#include <exception>

namespace Ambrel::Sessions {

using Foundation::JSONValue;

asio::awaitable<std::shared_ptr<ACP::ACPAgent>> AgentSession::startAgent()
{
    assert(strand_.running_in_this_thread());
    const auto self = shared_from_this();
    // A gateway agent may only work while its execution stands, so this is checked on every
    // call, with an agent running or not.
    if (isGateway()) {
        co_await ensureExecution();
        createGatewayFolder();
    }
    if (agent_)
        co_return agent_;
    if (!starting_) {
        starting_ = std::make_shared<StartOutcome>(strand_);
        // The start runs as a task of its own, so that a caller that gives up does not end it
        // for the others.
        asio::co_spawn(strand_, runStart(self, starting_), Platform::logFailure(Support::appLogger(), "Agent start"));
    }
    const std::shared_ptr<StartOutcome> starting = starting_;
    co_return co_await starting->wait();
}

asio::awaitable<void> AgentSession::runStart(std::shared_ptr<AgentSession> self, std::shared_ptr<StartOutcome> outcome)
{
    std::shared_ptr<ACP::ACPAgent> agent;
    std::exception_ptr failure;
    try {
        agent = co_await self->launchAgent();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self->starting_ == outcome)
        self->starting_.reset();
    if (failure) {
        // No bridge of this launch is left to take its token.
        self->discardBridgeTokenFile();
        outcome->fail(failure);
        co_return;
    }
    self->agent_ = agent;
    outcome->succeed(std::move(agent));
}

void AgentSession::createGatewayFolder() const
{
    const std::filesystem::path folder = workingDirectory();
    Platform::createPrivateDirectory(folder);
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return;
    // Not made: this call reports why.
    std::filesystem::create_directories(folder);
}

// The start procedure: launch, then restore the conversation. The agent is handed to the
// session only once both have succeeded.
asio::awaitable<std::shared_ptr<ACP::ACPAgent>> AgentSession::launchAgent()
{
    assert(strand_.running_in_this_thread());
    co_await installMissingAdapter();
    std::optional<JSONValue> configuration = launchConfiguration();
    Agents::AgentDefinition definition = definition_;
    Agents::AgentCatalogServices catalog = services_.catalog;
    Agents::LaunchSpecification launch
        = co_await Agents::launchSpec(std::move(definition), isGateway(), std::move(configuration), std::move(catalog));

    std::optional<std::filesystem::path> cwd = std::filesystem::path(workingDirectory());
    ACP::ImplementationInfo identity = Agents::clientIdentity(Agents::sessionClientTitle);
    std::weak_ptr<ACP::ACPAgentDelegate> delegate = weak_from_this();
    std::shared_ptr<ACP::ACPAgent> agent = co_await ACP::ACPAgent::launch(strand_.get_inner_executor(),
        std::move(launch.executable), std::move(launch.arguments), std::move(launch.environment), std::move(cwd),
        std::move(identity), std::move(delegate));

    std::exception_ptr failure;
    try {
        co_await restoreContext(agent);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Dropping the agent alone would leave its process running.
        co_await agent->stop();
        std::rethrow_exception(failure);
    }
    co_return agent;
}

// Installed once into the adapters folder, the adapter starts at once next time, and the
// installation shows in the agent's status while it runs.
asio::awaitable<void> AgentSession::installMissingAdapter()
{
    const auto* adapter = std::get_if<Agents::AgentDefinition::NpmAdapter>(&definition_.launch);
    if (!adapter || !services_.installAdapter || services_.catalog.isAdapterInstalled(*adapter))
        co_return;
    const std::optional<std::string> failure = co_await services_.installAdapter(definition_.id);
    if (failure)
        throw AmbrelProtocol::RPCErrorInfo(AmbrelProtocol::RPCErrorInfo::Code::Unavailable, *failure);
}

// Restore

asio::awaitable<void> AgentSession::restoreContext(std::shared_ptr<ACP::ACPAgent> agent)
{
    assert(strand_.running_in_this_thread());
    if (!record_.acpSessionId && record_.forkFrom) {
        const std::string source = *record_.forkFrom;
        std::string forked = source;
        if (agent->supportsFork()) {
            std::string id = source;
            std::string cwd = workingDirectory();
            std::optional<std::string> upTo;
            std::vector<ACP::McpServerStdio> servers = mcpServers();
            try {
                forked = co_await agent->forkSession(std::move(id), std::move(cwd), std::move(upTo), std::move(servers));
            } catch (const std::exception& error) {
                // The conversation goes on from the source itself.
                Support::appLogger().info("Session " + id_ + " could not fork its conversation: " + error.what());
            }
        }
        recordAgentSession(std::move(forked));
    }
    if (record_.acpSessionId && co_await continueConversation(*agent))
        co_return;
    co_await openNewConversation(std::move(agent));
}

// Resumes or loads the recorded conversation; false when a new one must be opened instead.
asio::awaitable<bool> AgentSession::continueConversation(ACP::ACPAgent& agent)
{
    const bool resume = agent.supportsResume();
    if (!resume && !agent.supportsLoadSession()) {
        addNotice("This agent can't restore context; started a new session", "warning");
        co_return false;
    }
    std::string id = *record_.acpSessionId;
    std::string cwd = workingDirectory();
    std::vector<ACP::McpServerStdio> servers = mcpServers();
    std::vector<std::string> directories = agentDirectories();
    std::optional<JSONValue> meta = sessionMeta();
    std::optional<ACP::LoadSessionResponse> reply;
    // The history that the agent sends back meanwhile is already in the timeline.
    replaying_ = true;
    try {
        if (resume)
            reply = co_await agent.resumeSession(
                std::move(id), std::move(cwd), std::move(servers), std::move(directories), std::move(meta));
        else
            reply = co_await agent.loadSession(
                std::move(id), std::move(cwd), std::move(servers), std::move(directories), std::move(meta));
    } catch (const std::exception& error) {
        // Told below; a new conversation follows.
        Support::appLogger().info("Session " + id_ + " could not restore its conversation: " + error.what());
    }
    replaying_ = false;
    if (!reply) {
        addNotice("Couldn't restore the agent's previous context; started a new session", "warning");
        co_return false;
    }
    applyModesAndModels(reply->modes, reply->models);
    if (reply->configOptions)
        applyConfigOptions(std::move(*reply->configOptions));
    co_return true;
}

asio::awaitable<void> AgentSession::openNewConversation(std::shared_ptr<ACP::ACPAgent> agent)
{
    std::string cwd = workingDirectory();
    std::vector<ACP::McpServerStdio> servers = mcpServers();
    std::vector<std::string> directories = agentDirectories();
    std::optional<JSONValue> meta = sessionMeta();
    ACP::NewSessionResponse reply
        = co_await agent->newSession(std::move(cwd), std::move(servers), std::move(directories), std::move(meta));
    record_.acpSessionId = reply.sessionId;
    applyModesAndModels(reply.modes, reply.models);
    if (!reply.configOptions)
        co_return;
    applyConfigOptions(*reply.configOptions);
    co_await applyRememberedSettings(std::move(agent), std::move(reply.sessionId), std::move(*reply.configOptions));
}

void AgentSession::recordAgentSession(std::string acpSessionId)
{
    record_.acpSessionId = std::move(acpSessionId);
    record_.forkFrom.reset();
    changed();
}

// Claude Code bound to an execution environment is told to use only that environment's tools.
std::optional<JSONValue> AgentSession::sessionMeta() const
{
    if (isGateway() && definition_.id == "claude")
        return AmbrelProtocol::RemoteAgentSupport::claudeWorkspaceMeta();
    return JSONValue(nullptr);
}

// A gateway agent's folders lie in its execution environment, not on this computer.
std::vector<std::string> AgentSession::agentDirectories() const
{
    if (isGateway())
        return {};
    return additionalDirectories();
}

} // namespace Ambrel::Sessions
