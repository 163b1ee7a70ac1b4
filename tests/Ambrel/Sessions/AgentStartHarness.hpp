#pragma once

#include "FakeExecution.hpp"
#include "JSONLines.hpp"
#include "SessionTestSupport.hpp"

#include "Platform/Async.hpp"
#include "Platform/AtomicFile.hpp"
#include "Ambrel/Sessions/AgentErrorMessage.hpp"

#include <nlohmann/json.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace SessionTestSupport {

inline constexpr const char* ownExecutable = "/opt/ambrel/bin/ambrel";

// An empty session file whose conversation has not been opened yet.
inline Ambrel::Store::SessionFile newFile()
{
    auto file = emptyFile();
    file.record.acpSessionId.reset();
    return file;
}

inline const AmbrelProtocol::ExecutionVMBinding vmBinding{"rev-vm", "vm-1", "GUEST", "HW", "/Users/admin/projects"};
inline const AmbrelProtocol::ExecutionWorkspaceBinding workspaceBinding{"rev-ws", "/srv/clients/one"};

// The execution environments a session file names.
enum class Bound { None, VM, Workspace, Both };

// An empty session file, of a gateway or not, with the bindings named.
inline Ambrel::Store::SessionFile boundFile(bool gateway, Bound bound)
{
    auto file = emptyFile();
    if (gateway)
        file.record.clientGatewayId = "gateway-1";
    if (bound == Bound::VM || bound == Bound::Both)
        file.record.executionVM = vmBinding;
    if (bound == Bound::Workspace || bound == Bound::Both)
        file.record.executionWorkspace = workspaceBinding;
    return file;
}

// The sentence a user would see for a failure; "" for none.
inline std::string errorText(std::exception_ptr failure)
{
    if (!failure)
        return "";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return Ambrel::Sessions::agentErrorMessage(error);
    } catch (...) {
        return "unknown error";
    }
}

// What one startAgent call gave.
struct StartOutcome {
    std::shared_ptr<ACP::ACPAgent> agent;
    std::exception_ptr failure;
    std::string error() const { return errorText(failure); }
};

// Sessions whose agents are the scripted agent of tests/fixtures/acp, launched through the
// real launch specification: as a native program, or for Claude Code as an installed adapter.
// The setup file is written before each start; the agent's messages and launches are logged.
class AgentStartHarness : public SessionHarness {
public:
    AgentStartHarness()
    {
        std::filesystem::create_directories(projectFolder());
        services.catalog = {
            .background = context.get_executor(),
            .loginEnvironment =
                [](std::chrono::duration<double>) {
                    return Ambrel::Agents::AgentCatalogServices::Environment{{"PATH", "/usr/bin:/bin"}};
                },
            .invalidateEnvironment = [] {},
            .localExecutionAllowed = [] { return true; },
            .adaptersFolder = folder.path() / "adapters",
            .defaults = nullptr,
        };
        services.executablePath = [] { return std::filesystem::path(ownExecutable); };
        services.mcpSocketPath = folder.path() / "mcp.sock";
        services.makeExecution = executions.factory();
    }

    std::filesystem::path projectFolder() const { return folder.path() / "project"; }
    std::filesystem::path messageLog() const { return folder.path() / "agent.log"; }
    std::filesystem::path launchLog() const { return folder.path() / "launches.log"; }
    std::filesystem::path setupFile() const { return folder.path() / "setup.json"; }

    // Replaced in one step: an agent launched by an earlier start may be reading it.
    void writeSetup()
    {
        setup["launches"] = launchLog().string();
        Platform::writeFileAtomically(setupFile(), setup.dump(), 0600);
    }

    std::vector<std::string> agentArguments() const
    {
        return {TestSupport::fixturePath("acp/scripted-agent.py").string(), messageLog().string(), "normal",
            setupFile().string()};
    }

    Ambrel::Agents::AgentDefinition nativeAgent(const std::string& id)
    {
        auto definition = agent(id);
        definition.launch = Ambrel::Agents::AgentDefinition::Native{"/usr/bin/python3", agentArguments()};
        return definition;
    }

    // A program at `path` that becomes the scripted agent.
    void writeAgentScript(const std::filesystem::path& path) const
    {
        std::ofstream script(path);
        script << "#!/bin/sh\nexec /usr/bin/python3";
        for (const auto& argument : agentArguments())
            script << " '" << argument << "'";
        script << "\n";
        script.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // Claude Code through an adapter "installed" in the adapters folder.
    Ambrel::Agents::AgentDefinition adapterAgent(const std::string& id)
    {
        const auto bin = folder.path() / "adapters" / "node_modules" / ".bin";
        std::filesystem::create_directories(bin);
        writeAgentScript(bin / "scripted-adapter");
        auto definition = agent(id);
        definition.launch = Ambrel::Agents::AgentDefinition::NpmAdapter{"scripted-adapter-package", "scripted-adapter"};
        return definition;
    }

    // A local session of the project folder, or a gateway session bound to a workspace.
    std::shared_ptr<AgentSession> local(Ambrel::Store::SessionFile file = emptyFile(), std::string agentId = "claude")
    {
        return make(std::move(file), project(projectFolder().string()), nativeAgent(agentId));
    }
    std::shared_ptr<AgentSession> gateway(Ambrel::Store::SessionFile file = emptyFile())
    {
        file.record.clientGatewayId = "gateway-1";
        file.record.executionWorkspace = workspaceBinding;
        return make(std::move(file), project(projectFolder().string()), adapterAgent("claude"));
    }

    std::future<StartOutcome> spawnStart(const std::shared_ptr<AgentSession>& session)
    {
        auto attempt = [](std::shared_ptr<AgentSession> held) -> asio::awaitable<StartOutcome> {
            StartOutcome outcome;
            try {
                outcome.agent = co_await held->startAgent();
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            co_return outcome;
        };
        writeSetup();
        return asio::co_spawn(session->strand(), attempt(session), asio::use_future);
    }

    StartOutcome start(const std::shared_ptr<AgentSession>& session)
    {
        auto done = spawnStart(session);
        return waitFor(done);
    }

    // Awaits a member coroutine of the session on its strand; returns its error text, or ""
    // when it succeeded.
    std::string call(const std::shared_ptr<AgentSession>& session, asio::awaitable<void> work)
    {
        writeSetup();
        auto attempt = [](std::shared_ptr<AgentSession>, asio::awaitable<void> inner) -> asio::awaitable<std::string> {
            std::exception_ptr failure;
            try {
                co_await std::move(inner);
            } catch (...) {
                failure = std::current_exception();
            }
            co_return errorText(failure);
        };
        auto done = asio::co_spawn(session->strand(), attempt(session, std::move(work)), asio::use_future);
        return waitFor(done);
    }

    void stop(const std::shared_ptr<ACP::ACPAgent>& agent)
    {
        if (agent)
            run(agent->stop());
    }

    // The requests the agent received, in order, "initialize" left out.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> found;
        for (auto& message : TestSupport::jsonLinesOfFile(messageLog()))
            if (message.contains("method") && message["method"] != "initialize")
                found.push_back(std::move(message));
        return found;
    }
    std::vector<std::string> methods() const
    {
        std::vector<std::string> names;
        for (const auto& request : requests())
            names.push_back(request["method"]);
        return names;
    }
    std::vector<nlohmann::json> launches() const { return TestSupport::jsonLinesOfFile(launchLog()); }

    nlohmann::json setup = nlohmann::json::object();
    FakeExecutionFactory executions;
};

// The notices of the timeline, "level: text".
inline std::vector<std::string> notices(const AgentSession& session)
{
    std::vector<std::string> found;
    for (const auto& item : session.items())
        if (const auto* notice = std::get_if<AmbrelProtocol::TimelineBody::Notice>(&item.body.value))
            found.push_back(notice->level + ": " + notice->text);
    return found;
}

} // namespace SessionTestSupport
