#pragma once

#include "Ambrel/Agents/AgentCatalogServices.hpp"
#include "Ambrel/Execution/VMExecution.hpp"
#include "Ambrel/Store/SessionFile.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "Foundation/Date.hpp"
#include "Platform/ExecutablePath.hpp"
#include "Platform/UserDefaults.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Ambrel::Sessions {

class AgentSession;

// The body of a turn: runs on the session's strand from the turn start until the turn ends.
using TurnRunner = std::function<boost::asio::awaitable<void>(
    AgentSession& session, std::string turnId, AmbrelProtocol::PromptInput input)>;

// Writes a session file into a folder; throws what Store::writeSessionFile throws.
using SessionFileWriter = std::function<void(const Store::SessionFile& file, const std::filesystem::path& directory)>;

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
    SessionFileWriter writeFile = Store::writeSessionFile;
    // An empty runner ends each turn at once.
    TurnRunner runTurn;
    // The login shell, adapters and execution mode that agents are launched with.
    Agents::AgentCatalogServices catalog;
    // The program that agents start as the session's MCP server; absent when unknown.
    std::function<std::optional<std::filesystem::path>()> executablePath = [] { return Platform::ownExecutablePath(); };
    // The application's MCP socket, which that server connects to.
    std::filesystem::path mcpSocketPath;
    // Makes the execution environment of a gateway session. Empty where execution
    // environments are not available: gateway sessions then have none.
    Execution::VMExecutionFactory makeExecution;

    // The data root's "sessions" and "vm-model-state" folders and "mcp.sock", the process's
    // user defaults, agent launches and own executable, and the system clock; the login shell
    // runs on `background`.
    static SessionServices standard(boost::asio::any_io_executor background);
};

} // namespace Ambrel::Sessions
