// The session's mode, model and settings as the agent reports them.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Agents/CodexModelCatalog.hpp"
#include "Ambrel/Store/AgentSettingsMemory.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>

namespace Ambrel::Sessions {

using AmbrelProtocol::OptionChoice;

namespace {

// The options a gateway session keeps: the model and its effort, which apply wherever its
// tools run.
constexpr std::array<std::string_view, 4> gatewayOptionIds{"model", "reasoning_effort", "reasoningEffort", "effort"};

std::vector<OptionChoice> choices(const std::vector<ACP::SessionMode>& modes)
{
    std::vector<OptionChoice> result;
    for (const auto& mode : modes)
        result.push_back({mode.id, mode.name, mode.description});
    return result;
}

std::vector<OptionChoice> choices(const std::vector<ACP::ModelInfo>& models)
{
    std::vector<OptionChoice> result;
    for (const auto& model : models)
        result.push_back({model.modelId, model.name, model.description});
    return result;
}

std::vector<OptionChoice> choices(const std::vector<ACP::ConfigOption::Value>& values)
{
    std::vector<OptionChoice> result;
    for (const auto& value : values)
        result.push_back({value.value, value.name, value.description});
    return result;
}

AmbrelProtocol::SessionSetting setting(const ACP::ConfigOption& option)
{
    return {option.id, option.name, option.category, option.currentValue, choices(option.options)};
}

bool isKept(const ACP::ConfigOption& option, bool gateway)
{
    if (option.id == "agent" || option.options.empty())
        return false;
    return !gateway || std::find(gatewayOptionIds.begin(), gatewayOptionIds.end(), option.id) != gatewayOptionIds.end();
}

const ACP::ConfigOption* firstOfCategory(const std::vector<ACP::ConfigOption>& options, std::string_view category)
{
    auto found = std::find_if(options.begin(), options.end(),
        [category](const auto& option) { return option.category == category; });
    return found == options.end() ? nullptr : &*found;
}

} // namespace

void AgentSession::applyModesAndModels(const std::optional<ACP::SessionModeState>& modes,
    const std::optional<ACP::SessionModelState>& models)
{
    assert(strand_.running_in_this_thread());
    if (modes && !isGateway()) {
        record_.modes = choices(modes->availableModes);
        record_.modeId = modes->currentModeId;
    }
    if (models) {
        record_.models = choices(models->availableModels);
        record_.modelId = models->currentModelId;
    }
    changed();
}

void AgentSession::applyConfigOptions(std::vector<ACP::ConfigOption> options)
{
    assert(strand_.running_in_this_thread());
    if (definition_.id == "codex" && !isGateway())
        options = Agents::CodexModelCatalog::mergeModels(std::move(options));
    std::erase_if(options, [this](const auto& option) { return !isKept(option, isGateway()); });

    auto& settings = record_.settings.emplace();
    for (const auto& option : options)
        settings.push_back(setting(option));
    if (!isGateway())
        Store::saveAgentSettingsCatalog(*services_.defaults, settings, definition_.id);
    if (const auto* mode = firstOfCategory(options, "mode")) {
        record_.modes = choices(mode->options);
        record_.modeId = mode->currentValue;
    }
    if (const auto* model = firstOfCategory(options, "model")) {
        record_.models = choices(model->options);
        record_.modelId = model->currentValue;
    }
    changed();
}

} // namespace Ambrel::Sessions
