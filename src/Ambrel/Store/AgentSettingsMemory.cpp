/*
 * Keeps agent choices and settings catalogues in the user defaults and reads them back leniently.
 * Chosen values live in one nested JSON object that is loaded, changed and written back whole
 * under a lock, while each catalogue is a JSON text under its own key. The two meet on reading:
 * the stored catalogue is decoded, each setting takes its remembered value if it still offers it,
 * and the thought level is normalised last.
 */
#include "Ambrel/Store/AgentSettingsMemory.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace Ambrel::Store {

using AmbrelProtocol::SessionSetting;

namespace {

constexpr std::string_view memoryKey = "AgentSettingsMemory";
constexpr std::string_view lastSelectedAgentPrefix = "LastSelectedAgent.";
constexpr std::string_view catalogPrefix = "AgentSettingsCatalog.provider.v2.";
constexpr std::string_view mediumLevel = "medium";
constexpr std::string_view defaultLevel = "default";

// Both prefixes end in a dot, so the parts join directly: "LastSelectedAgent." and "local" give
// "LastSelectedAgent.local".
std::string keyFor(std::string_view prefix, std::string_view name)
{
    return std::string(prefix) + std::string(name);
}

bool isMapOfStrings(const nlohmann::json& json)
{
    // The object test has to come first: nlohmann/json iterates a plain string as one element,
    // itself, so a bare string would otherwise pass. An object without entries passes.
    return json.is_object()
        && std::all_of(json.begin(), json.end(), [](const nlohmann::json& value) { return value.is_string(); });
}

bool hasOption(const SessionSetting& setting, std::string_view id)
{
    return std::any_of(setting.options.begin(), setting.options.end(),
        [id](const AmbrelProtocol::OptionChoice& option) { return option.id == id; });
}

} // namespace

std::string proxyAgentScope(const std::optional<std::string>& proxyDeviceId)
{
    return "proxy." + proxyDeviceId.value_or("none");
}

RememberedSettings loadAgentSettingsMemory(const Platform::UserDefaults& defaults)
{
    const auto stored = defaults.value(memoryKey);
    if (!stored || !stored->is_object())
        return {};
    RememberedSettings memory;
    for (const auto& [agent, settings] : stored->items()) {
        if (!isMapOfStrings(settings))
            return {};
        auto& values = memory[agent];
        for (const auto& [key, value] : settings.items())
            values[key] = value.get<std::string>();
    }
    return memory;
}

void rememberAgentSetting(
    Platform::UserDefaults& defaults, const std::string& agent, const std::string& key, const std::string& value)
{
    // The memory is replaced whole, so each read-modify-write must finish before the next
    // begins; one lock covers every store, since callers may each hold their own reference.
    static std::mutex memoryMutex;
    const std::lock_guard lock(memoryMutex);
    // When the stored memory is malformed this load gives an empty one, so the write below
    // replaces it with just the new value.
    auto memory = loadAgentSettingsMemory(defaults);
    memory[agent][key] = value;
    defaults.set(std::string(memoryKey), nlohmann::json(memory));
}

void saveAgentSettingsCatalog(
    Platform::UserDefaults& defaults, const std::vector<SessionSetting>& settings, const std::string& provider)
{
    if (settings.empty())
        return;
    defaults.set(keyFor(catalogPrefix, provider),
        Foundation::encodeJSONText(settings, Foundation::DateForm::SecondsSince2001));
}

std::optional<std::vector<SessionSetting>> agentSettingsCatalog(
    const Platform::UserDefaults& defaults, const std::string& provider)
{
    const auto text = defaults.string(keyFor(catalogPrefix, provider));
    if (!text)
        return std::nullopt;
    std::vector<SessionSetting> catalog;
    try {
        catalog = Foundation::decodeJSON<std::vector<SessionSetting>>(*text);
    } catch (const Foundation::DecodeError&) {
        return std::nullopt; // A damaged catalogue is replaced by the next save.
    }
    auto memory = loadAgentSettingsMemory(defaults);
    // An agent with nothing remembered gets an empty map here, in the local copy only, and its
    // settings keep their stored values.
    const auto& remembered = memory[provider];
    for (auto& setting : catalog)
        setting = rememberedSetting(std::move(setting), remembered);
    return catalog;
}

SessionSetting rememberedSetting(SessionSetting setting, const std::map<std::string, std::string>& remembered)
{
    const auto found = remembered.find(setting.id);
    // A remembered value that the setting no longer offers is passed over. This check precedes the
    // normalising, while "default" is still an option: with options default, medium and high, a
    // remembered "default" is accepted here and then becomes "medium".
    if (found != remembered.end() && hasOption(setting, found->second))
        setting.value = found->second;
    return normalizeThoughtLevelSetting(std::move(setting));
}

SessionSetting normalizeThoughtLevelSetting(SessionSetting setting)
{
    // Without a "medium" option there is nothing to put in place of "default", so the setting
    // keeps it. A second pass over a normalised setting changes nothing.
    if (setting.category != toWire(SessionSetting::Category::Effort) || !hasOption(setting, mediumLevel))
        return setting;
    if (setting.value == defaultLevel)
        setting.value = mediumLevel;
    std::erase_if(setting.options, [](const AmbrelProtocol::OptionChoice& option) { return option.id == defaultLevel; });
    return setting;
}

void rememberLastSelectedAgent(Platform::UserDefaults& defaults, const std::string& agent, std::string_view scope)
{
    if (agent.empty())
        return;
    defaults.set(keyFor(lastSelectedAgentPrefix, scope), agent);
}

std::optional<std::string> lastSelectedAgent(const Platform::UserDefaults& defaults, std::string_view scope)
{
    return defaults.string(keyFor(lastSelectedAgentPrefix, scope));
}

} // namespace Ambrel::Store
