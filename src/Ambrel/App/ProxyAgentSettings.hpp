#pragma once

#include "AmbrelProtocol/HostInfo.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ambrel::App {

// The model, thought-level and "fast" settings a new Proxy session of the agent starts with:
// the Proxy's own list for the agent when it reports one (an empty one too), else the settings
// of the first listed session of the agent that has any. Each takes the value remembered for
// its id (`remembered`: setting id -> value) where an option still has it, and is normalised.
std::vector<AmbrelProtocol::SessionSetting> proxyAgentSettings(const std::optional<AmbrelProtocol::HostInfo>& proxyHost,
    const std::vector<AmbrelProtocol::SessionSummary>& summaries, const std::string& agentId,
    const std::map<std::string, std::string>& remembered);

} // namespace Ambrel::App
