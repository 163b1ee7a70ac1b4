#pragma once

#include "Ambrel/Support/Observed.hpp"
#include "AmbrelProtocol/HostInfo.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace Ambrel::App {

// The settings of the agents offered for a new session as the windows show them: this
// computer's host record that the chat screen reads them from, the agents whose load runs and
// the last failure of each agent's load. Main strand.
struct AgentSettingsState {
    Support::Observed<std::optional<AmbrelProtocol::HostInfo>> localProviderInfo;
    Support::Observed<std::set<std::string>> loadingPendingAgentSettings;
    Support::Observed<std::map<std::string, std::string>> pendingAgentSettingsErrors;
};

} // namespace Ambrel::App
