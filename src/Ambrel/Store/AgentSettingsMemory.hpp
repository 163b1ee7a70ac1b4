#pragma once

// What the application remembers about agents across launches, in the user defaults: the
// agent last chosen for new sessions in a scope, the value last chosen for each setting of
// each agent, and each agent's last known settings catalogue. None of these operations fails:
// anything missing or malformed in the defaults reads as nothing remembered.

#include "AmbrelProtocol/SessionSummary.hpp"
#include "Platform/UserDefaults.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::Store {

// Agent identifier -> (setting identifier -> chosen value).
using RememberedSettings = std::map<std::string, std::map<std::string, std::string>>;

// The scope of this Mac's own new-session choices.
inline constexpr std::string_view localAgentScope = "local";

// The scope of a Client Mac's remote sessions: "proxy." and the Proxy Mac's device identifier,
// or "proxy.none" without a paired Proxy.
std::string proxyAgentScope(const std::optional<std::string>& proxyDeviceId);

// The remembered values under "AgentSettingsMemory". Empty when there are none, and when any
// entry is not a map of strings: one malformed entry discards the whole memory.
RememberedSettings loadAgentSettingsMemory(const Platform::UserDefaults& defaults);

// Remembers the value (stored unchanged, an empty one included) of one setting of one agent.
// Calls are serialised, so two sessions remembering at once never lose a value.
void rememberAgentSetting(
    Platform::UserDefaults& defaults, const std::string& agent, const std::string& key, const std::string& value);

// Replaces the agent's catalogue with the settings, stored as the compact JSON text of their
// array. An empty list changes nothing: the earlier catalogue stays.
void saveAgentSettingsCatalog(Platform::UserDefaults& defaults,
    const std::vector<AmbrelProtocol::SessionSetting>& settings, const std::string& provider);

// The agent's stored catalogue in stored order, each setting's value replaced by the remembered
// one when one of its options has exactly that id, then passed through
// normalizeThoughtLevelSetting. Absent when none is stored or it does not read; a stored empty
// array gives an empty list.
std::optional<std::vector<AmbrelProtocol::SessionSetting>> agentSettingsCatalog(
    const Platform::UserDefaults& defaults, const std::string& provider);

// The setting with the value remembered for its id (setting id -> value) when one of its
// options has exactly that id, then passed through normalizeThoughtLevelSetting.
AmbrelProtocol::SessionSetting rememberedSetting(
    AmbrelProtocol::SessionSetting setting, const std::map<std::string, std::string>& remembered);

// A thought-level setting that offers "medium" loses its "default" options, and its value
// "default" becomes "medium". Any other setting comes back unchanged.
AmbrelProtocol::SessionSetting normalizeThoughtLevelSetting(AmbrelProtocol::SessionSetting setting);

// Remembers the agent chosen in a scope; an empty identifier leaves the earlier choice.
void rememberLastSelectedAgent(Platform::UserDefaults& defaults, const std::string& agent, std::string_view scope);

// The agent last chosen in the scope; absent when none was.
std::optional<std::string> lastSelectedAgent(const Platform::UserDefaults& defaults, std::string_view scope);

} // namespace Ambrel::Store
