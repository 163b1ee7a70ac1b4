#pragma once

#include "ACP/SessionSetupMessages.hpp"
#include "Ambrel/Agents/AgentCatalogServices.hpp"
#include "Ambrel/Agents/AgentDefinition.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <vector>

namespace Ambrel::Agents {

// Where and how long a discovery runs.
struct DiscoveryOptions {
    AgentCatalogServices services;
    // From the start of the connection to the forced close of an agent that has not answered.
    std::chrono::milliseconds watchdog{25000};
    // The folder that holds the probes' working folders; empty: the system's temporary folder.
    std::filesystem::path temporaryFolder;
};

// Finds out an agent's settings by starting it in a new empty private folder
// "ambrel-model-catalog-<uuid>", opening one session and reading the settings its reply
// reports (Codex's models merged with its own cache; Claude's session opened with the
// workspace metadata). The agent is closed and its folder removed before this returns; an
// agent still busy when the watchdog ends is closed, which fails the waiting request. Throws
// the folder's, the launch's, the transport's or the agent's error, or RPCErrorInfo
// (unavailable) when the reply holds no model setting.
asio::awaitable<std::vector<AmbrelProtocol::SessionSetting>> discoverSettings(
    AgentDefinition definition, DiscoveryOptions options);

// The settings of a "session/new" reply: its configuration options in order, without the
// option "agent" and options with no choices; when none of them is a model setting, the
// reply's model list (when not empty) as one setting "model". Modes are not read.
std::vector<AmbrelProtocol::SessionSetting> sessionSettings(const ACP::NewSessionResponse& response);

} // namespace Ambrel::Agents
