/*
 * Chooses the settings a new Proxy session starts with. One source list is picked and copied, then
 * filtered through carriesOver, and each setting kept passes through Store::rememberedSetting with
 * the remembered values. The source's order is preserved.
 */
#include "Ambrel/App/ProxyAgentSettings.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"

namespace Ambrel::App {

using AmbrelProtocol::SessionSetting;
using AmbrelProtocol::SessionSummary;

namespace {

// A setting without a category can pass only by the id "fast", which counts whatever the category
// is.
bool carriesOver(const SessionSetting& setting)
{
    const std::string category = setting.category.value_or("");
    return category == toWire(SessionSetting::Category::Model) || category == toWire(SessionSetting::Category::Effort)
        || setting.id == "fast";
}

} // namespace

std::vector<SessionSetting> proxyAgentSettings(const std::optional<AmbrelProtocol::HostInfo>& proxyHost,
    const std::vector<SessionSummary>& summaries, const std::string& agentId,
    const std::map<std::string, std::string>& remembered)
{
    std::vector<SessionSetting> available;
    // The Proxy's own list wins, even an empty one; else the first listed session's settings.
    if (proxyHost && proxyHost->agentSettings && proxyHost->agentSettings->contains(agentId)) {
        available = proxyHost->agentSettings->at(agentId);
    } else {
        // Sessions with absent or empty settings are passed over, so a later session of the agent
        // can still supply them. With none, the result is empty.
        for (const SessionSummary& summary : summaries)
            if (summary.agentId == agentId && summary.settings && !summary.settings->empty()) {
                available = *summary.settings;
                break;
            }
    }
    std::vector<SessionSetting> kept;
    // The list is our own copy, so its settings can be moved out.
    for (SessionSetting& setting : available)
        if (carriesOver(setting))
            kept.push_back(Store::rememberedSetting(std::move(setting), remembered));
    return kept;
}

} // namespace Ambrel::App
