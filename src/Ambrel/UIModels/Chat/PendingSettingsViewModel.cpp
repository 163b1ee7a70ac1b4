/*
 * Works out which settings an agent can offer before it has a session, and lays them out for the
 * two sides of a settings row. pendingAgentSettings chooses the source and may store a catalogue
 * in the defaults; the view model's make only arranges the list it is given, reading ModelState
 * for load progress, errors and the Proxy's access. The readiness check feeds the load key, whose
 * change tells a caller to load again.
 */
#include "Ambrel/UIModels/Chat/PendingSettingsViewModel.hpp"

#include "Ambrel/App/ProxyAgentSettings.hpp"
#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/UIModels/Chat/AgentSettingsKeys.hpp"

#include <algorithm>

namespace Ambrel::UI {

using AmbrelProtocol::SessionSetting;
using AmbrelProtocol::SessionSummary;
using Category = SessionSetting::Category;

namespace {

constexpr const char* pendingFastTooltip = "Fast mode: same model, faster output, uses more of your plan";

using Remembered = std::map<std::string, std::string>;

Remembered rememberedFor(const Platform::UserDefaults& defaults, const std::string& memoryKey)
{
    auto memory = Store::loadAgentSettingsMemory(defaults);
    auto found = memory.find(memoryKey);
    // A key with nothing stored gives an empty map, so callers need no separate case for an agent
    // without remembered choices.
    return found == memory.end() ? Remembered{} : found->second;
}

std::vector<SessionSetting> withMemory(std::vector<SessionSetting> settings, const Remembered& remembered)
{
    for (SessionSetting& setting : settings)
        setting = Store::rememberedSetting(std::move(setting), remembered);
    return settings;
}

// The result points into the given summaries and is valid only while they stay unchanged. A
// session with an empty settings list is passed over, so a later session of the same agent can
// still supply them.
const SessionSummary* firstSummaryWithSettings(const std::vector<SessionSummary>& summaries, const std::string& agentId)
{
    auto found = std::ranges::find_if(summaries, [&](const SessionSummary& summary) {
        return summary.agentId == agentId && summary.settings && !summary.settings->empty();
    });
    return found == summaries.end() ? nullptr : &*found;
}

std::optional<SessionSetting> firstOfCategory(const std::vector<SessionSetting>& settings, Category category)
{
    // A setting carries its category as text, so the enumerator is compared in its wire form.
    const std::string text = toWire(category);
    auto found
        = std::ranges::find_if(settings, [&](const SessionSetting& setting) { return setting.category == text; });
    if (found == settings.end())
        return std::nullopt;
    return *found;
}

bool proxyGrantsFullAccess(const ModelState& state)
{
    // One project with full access is enough. Without a host record the answer is false, which
    // shows as "Ask to edit".
    return state.remoteHost && std::ranges::any_of(state.remoteHost->projects, [](const auto& project) {
        return project.access == AmbrelProtocol::AccessLevel::Full;
    });
}

PendingSettingsViewModel::Loading loadingItem(const ModelState& state, const std::string& agentId)
{
    // A running load is tested before the stored error, so a retry does not show the previous
    // failure.
    if (state.loadingPendingAgentSettings.contains(agentId))
        return {true, "", std::nullopt};
    auto error = state.pendingAgentSettingsErrors.find(agentId);
    if (error == state.pendingAgentSettingsErrors.end())
        return {false, PendingSettingsViewModel::loadHint, std::nullopt};
    return {false, error->second, error->second};
}

void fillPendingTrailing(PendingSettingsViewModel& view, const ModelState& state, const std::string& agentId,
    const std::vector<SessionSetting>& settings)
{
    // The model setting decides the layout: with one, the menu is filled and loading stays empty;
    // without one, it is the other way round.
    const auto model = firstOfCategory(settings, Category::Model);
    if (model)
        view.modelMenu = ModelMenuItem::make(agentId, *model, firstOfCategory(settings, Category::Effort));
    else
        view.loading = loadingItem(state, agentId);
    const std::string effort = toWire(Category::Effort);
    for (const SessionSetting& setting : settings) {
        // The toggle is recognised by id and shown with or without a model. Effort gets its own
        // row only without a model, because the model menu already includes it.
        if (setting.id == FastToggleModel::fastId)
            view.rows.emplace_back(FastToggleModel::make(setting, pendingFastTooltip));
        else if (!model && setting.category == effort)
            view.rows.emplace_back(SettingMenuButtonModel::make(setting, std::nullopt));
    }
}

void fillPendingLeading(
    PendingSettingsViewModel& view, const ModelState& state, const std::vector<SessionSetting>& settings)
{
    if (state.mode.clientUsesProxy())
        view.permissionsLabel = proxyGrantsFullAccess(state) ? "Auto" : "Ask to edit";
    const std::string mode = toWire(Category::Mode);
    for (const SessionSetting& setting : settings)
        if (setting.category == mode)
            view.rows.emplace_back(SettingMenuButtonModel::make(setting, "hand.raised"));
}

} // namespace

std::vector<SessionSetting> pendingAgentSettings(
    const ModelState& state, const std::string& agentId, Platform::UserDefaults& defaults)
{
    // This branch always returns, so a Client working through a Proxy never falls back to local
    // sources, even when the Proxy yields no settings.
    if (state.mode.clientUsesProxy()) {
        const auto remembered = rememberedFor(defaults, pendingSettingsMemoryKey(state, agentId));
        return App::proxyAgentSettings(state.remoteHost, state.summaries, agentId, remembered);
    }
    const auto& local = state.localProviderInfo;
    // Being listed is what counts: an agent listed with no settings ends the search here with an
    // empty result.
    if (local && local->agentSettings && local->agentSettings->contains(agentId))
        return withMemory(local->agentSettings->at(agentId), rememberedFor(defaults, agentId));
    if (auto catalog = Store::agentSettingsCatalog(defaults, agentId))
        return std::move(*catalog);
    const SessionSummary* summary = firstSummaryWithSettings(state.summaries, agentId);
    if (!summary)
        return {};
    Store::saveAgentSettingsCatalog(defaults, *summary->settings, agentId);
    // Reading the catalogue back gives this call the same settings that the next call gets from
    // it. If nothing can be read back, the session's own settings are used with the remembered
    // values.
    if (auto saved = Store::agentSettingsCatalog(defaults, agentId))
        return std::move(*saved);
    return withMemory(*summary->settings, rememberedFor(defaults, agentId));
}

std::string pendingSettingsMemoryKey(const ModelState& state, const std::string& agentId)
{
    // pendingAgentSettings looks up remembered values under this key, so a choice stored under
    // another key would not be found.
    return AgentSettingsKeys::make(state.mode.clientUsesProxy(), state.upstreamProxyPairing, agentId).memoryKey;
}

bool pendingAgentReady(const ModelState& state, const std::string& agentId)
{
    if (state.mode.clientUsesProxy()) {
        if (!state.remoteHost)
            return false;
        const auto agents = state.remoteHost->sessionAgents();
        return std::ranges::any_of(agents, [&](const auto& agent) { return agent.id == agentId; });
    }
    // An agent without a status entry counts as not ready.
    auto status = state.agents.statuses.find(agentId);
    return status != state.agents.statuses.end() && status->second.state.kind == Agents::AgentStatus::Kind::Ready;
}

std::string pendingSettingsLoadKey(const ModelState& state, const std::string& agentId)
{
    const std::string pairing = state.upstreamProxyPairing ? state.upstreamProxyPairing->id : "local";
    // For "codex" without a pairing the key goes from "codex.local.false" to "codex.local.true"
    // once the agent is ready. The pairing id is used whenever a pairing exists, whether or not
    // the Client works through it.
    return agentId + "." + pairing + "." + (pendingAgentReady(state, agentId) ? "true" : "false");
}

PendingSettingsViewModel PendingSettingsViewModel::make(
    const ModelState& state, const std::string& agentId, SettingsSide side, const std::vector<SessionSetting>& settings)
{
    PendingSettingsViewModel view;
    // Each side fills only its own fields; the others keep their empty defaults.
    switch (side) {
    case SettingsSide::Leading:
        fillPendingLeading(view, state, settings);
        break;
    case SettingsSide::Trailing:
        fillPendingTrailing(view, state, agentId, settings);
        break;
    }
    return view;
}

} // namespace Ambrel::UI
