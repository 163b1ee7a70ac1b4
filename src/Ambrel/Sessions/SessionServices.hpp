#pragma once

#include "Ambrel/Agents/AgentCatalogServices.hpp"
#include "Ambrel/Execution/VMExecution.hpp"
#include "Ambrel/Schedule/ContextUsageReader.hpp"
#include "Ambrel/Store/SessionFile.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "Foundation/Date.hpp"
#include "Platform/ExecutablePath.hpp"
#include "Platform/UserDefaults.hpp"
#include "Platform/WaitClock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Ambrel::Sessions {

class AgentSession;

// A turn body in place of the agent turn: runs on the session's strand from the turn start;
// the turn ends with it, and nothing else of the turn's end happens.
using TurnRunner = std::function<boost::asio::awaitable<void>(
    AgentSession& session, std::string turnId, AmbrelProtocol::PromptInput input)>;

// Replaces a session file by encoded text; throws what Store::writeSessionFileText throws. May
// run on any thread, one call at a time per session.
using SessionFileWriter = std::function<void(const std::filesystem::path& path, std::string_view text)>;

// What sessions take from the process around them, so that tests can pass their own folders,
// clock, intervals, agent launches and execution environments.
struct SessionServices {
    // Where the session files lie.
    std::filesystem::path sessionsDirectory;
    // The working folders of gateway sessions' agents, one per session.
    std::filesystem::path vmModelStateDirectory;
    // The user defaults that keep each agent's settings catalogue and remembered settings;
    // never null.
    Platform::UserDefaults* defaults = nullptr;
    std::function<Foundation::Date()> now = [] { return Foundation::Date::now(); };
    // How long after the first unsaved change the session file is written.
    std::chrono::steady_clock::duration saveDelay = std::chrono::seconds(1);
    // How often a turn's changes that could not be written are tried again (on waitClock).
    std::chrono::nanoseconds durableRetryInterval = std::chrono::seconds(1);
    SessionFileWriter writeFile = Store::writeSessionFileText;
    // Where the debounced save writes the file, away from the session's strand; empty: on the
    // strand. Its owner (a SessionFileWriters) outlives every session and joins it.
    boost::asio::any_io_executor fileExecutor;
    // Replaces the agent turn when set.
    TurnRunner runTurn;
    // The timers of the usage refresher and of a stop's wait for the turn to end; steady, so
    // that a change of the wall clock neither ends nor stretches a wait.
    std::shared_ptr<Platform::WaitClock> waitClock = Platform::bootWaitClock();
    // How often a running turn refreshes the context usage.
    std::chrono::nanoseconds usageRefreshInterval = std::chrono::seconds(12);
    // How often a stop looks whether the turn has ended, and how long it waits at most.
    std::chrono::nanoseconds stopLookInterval = std::chrono::milliseconds(50);
    std::chrono::nanoseconds stopLimit = std::chrono::seconds(15);
    // The readers of the agents' context usage; null reads nothing.
    std::shared_ptr<Schedule::ContextUsageReader> usage;
    // The login shell, adapters and execution mode that agents are launched with.
    Agents::AgentCatalogServices catalog;
    // Installs the missing adapter of the agent (by identifier) before its launch and gives
    // the failure's sentence. Empty: the launch runs the adapter's package through npx.
    std::function<asio::awaitable<std::optional<std::string>>(std::string agentId)> installAdapter;
    // The program that agents start as the session's MCP server; absent when unknown.
    std::function<std::optional<std::filesystem::path>()> executablePath = [] { return Platform::ownExecutablePath(); };
    // The application's MCP socket, which that server connects to.
    std::filesystem::path mcpSocketPath;
    // The folder of the files agents send, one subfolder per session.
    std::filesystem::path attachmentsDirectory;
    // Makes the execution environment of a gateway session. Empty where execution
    // environments are not available: gateway sessions then have none.
    Execution::VMExecutionFactory makeExecution;

    // The data root's "sessions", "vm-model-state" and "attachments" folders and "mcp.sock", the process's
    // user defaults, agent launches and own executable, the system clock, and the agents' logs
    // in the user's home folder, over the caller's agent catalog services (and so its
    // execution mode).
    static SessionServices standard(Agents::AgentCatalogServices catalog);
};

} // namespace Ambrel::Sessions
