#pragma once

#include "Ambrel/Store/SessionFile.hpp"
#include "AmbrelProtocol/PromptInput.hpp"
#include "Foundation/Date.hpp"
#include "Platform/UserDefaults.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace Ambrel::Sessions {

class AgentSession;

// The body of a turn: runs on the session's strand from the turn start until the turn ends.
using TurnRunner = std::function<boost::asio::awaitable<void>(
    AgentSession& session, std::string turnId, AmbrelProtocol::PromptInput input)>;

// Writes a session file into a folder; throws what Store::writeSessionFile throws.
using SessionFileWriter = std::function<void(const Store::SessionFile& file, const std::filesystem::path& directory)>;

// What sessions take from the process around them, so that tests can pass their own folders,
// clock and intervals.
struct SessionServices {
    // Where the session files lie.
    std::filesystem::path sessionsDirectory;
    // The working folders of gateway sessions' agents, one per session.
    std::filesystem::path vmModelStateDirectory;
    // The user defaults that keep each agent's settings catalogue; never null.
    Platform::UserDefaults* defaults = nullptr;
    std::function<Foundation::Date()> now = [] { return Foundation::Date::now(); };
    // How long after the first unsaved change the session file is written.
    std::chrono::steady_clock::duration saveDelay = std::chrono::seconds(1);
    SessionFileWriter writeFile = Store::writeSessionFile;
    // An empty runner ends each turn at once.
    TurnRunner runTurn;

    // The data root's "sessions" and "vm-model-state" folders, the process's user defaults and
    // the system clock.
    static SessionServices standard();
};

} // namespace Ambrel::Sessions
