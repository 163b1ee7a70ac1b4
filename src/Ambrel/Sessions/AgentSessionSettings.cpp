// The session's mode, model and settings: as the agent reports them, as the user changes them,
// and as remembered from earlier sessions of the agent.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Agents/CodexModelCatalog.hpp"
#include "ACP/JSONRPCError.hpp"
#include "Ambrel/Sessions/AgentErrorMessage.hpp"
#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "Platform/UserFacingError.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <string_view>

namespace Ambrel::Sessions {

using AmbrelProtocol::OptionChoice;

namespace {

// agentRefusal also compares this text with the timeline's notices to see whether the user was
// already told. After a change of wording, a notice with the old text no longer counts.
constexpr std::string_view untrustedFolderText
    = "Gemini CLI does not trust this project folder, so Ambrel's tools are missing from this session and modes "
      "that approve by themselves are refused. Run gemini in the folder in a terminal, choose to trust it, then "
      "start a new session.";

// The options a gateway session keeps: the model and its effort, which apply wherever its
// tools run.
constexpr std::array<std::string_view, 4> gatewayOptionIds{"model", "reasoning_effort", "reasoningEffort", "effort"};

// The three overloads bring modes, models and option values into the one shape the record stores,
// in the agent's order.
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

bool isGatewayOption(std::string_view id)
{
    return std::find(gatewayOptionIds.begin(), gatewayOptionIds.end(), id) != gatewayOptionIds.end();
}

// An option without choices gives the user nothing to pick and is dropped, as is the one with the
// id "agent". A gateway session narrows the rest to gatewayOptionIds: "effort" stays, while an id
// outside that list goes.
bool isKept(const ACP::ConfigOption& option, bool gateway)
{
    if (option.id == "agent" || option.options.empty())
        return false;
    return !gateway || isGatewayOption(option.id);
}

// The result points into the given vector and is valid only while that vector is unchanged. Null
// when no option has the category.
const ACP::ConfigOption* firstOfCategory(const std::vector<ACP::ConfigOption>& options, std::string_view category)
{
    auto found = std::find_if(options.begin(), options.end(),
        [category](const auto& option) { return option.category == category; });
    return found == options.end() ? nullptr : &*found;
}

} // namespace

// Each part is replaced only when the agent sent it, so an absent state keeps what the record
// holds. Modes of a gateway session are ignored, in line with setMode refusing to change them;
// models are taken in both kinds of session.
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

// Takes the agent's complete list of options, not a difference: the stored settings are rebuilt
// from it, and an option missing from the list disappears. Filtering comes before anything is
// stored, so the record, the saved catalog and the mode and model below all see the same kept
// options.
void AgentSession::applyConfigOptions(std::vector<ACP::ConfigOption> options)
{
    assert(strand_.running_in_this_thread());
    if (definition_.id == "codex" && !isGateway())
        options = Agents::CodexModelCatalog::mergeModels(std::move(options));
    std::erase_if(options, [this](const auto& option) { return !isKept(option, isGateway()); });

    auto& settings = record_.settings.emplace();
    for (const auto& option : options)
        settings.push_back(setting(option));
    // A gateway's list is cut down to a few options, so it is kept out of the catalog stored for
    // this agent.
    if (!isGateway())
        Store::saveAgentSettingsCatalog(*services_.defaults, settings, definition_.id);
    // The mode and model are mirrored from the first option of their category. Without such an
    // option the record keeps its earlier values, for instance those set by applyModesAndModels.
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

// Changes

asio::awaitable<void> AgentSession::setMode(std::string modeId)
{
    assert(strand_.running_in_this_thread());
    // A gateway session works under the Proxy's tool permissions, which its modes would change.
    if (isGateway())
        throw AmbrelProtocol::RPCErrorInfo(
            AmbrelProtocol::RPCErrorInfo::Code::Forbidden, "Tool permission modes cannot be changed in VM sessions.");
    co_await setChoice(Choice::Mode, std::move(modeId));
}

asio::awaitable<void> AgentSession::setModel(std::string modelId)
{
    co_await setChoice(Choice::Model, std::move(modelId));
}

// Agents offer a mode or model either as a config option or through a dedicated call. The option
// is preferred when the stored settings have one of that category: with a setting of id "model"
// and category "model", setModel("x") becomes setConfigOption("model", "x"). Only otherwise is the
// dedicated call used.
asio::awaitable<void> AgentSession::setChoice(Choice choice, std::string value)
{
    assert(strand_.running_in_this_thread());
    // Keeps the session alive while the coroutine is suspended, since members are used after each
    // wait.
    const auto self = shared_from_this();
    const std::shared_ptr<ACP::ACPAgent> agent = co_await startAgent();
    if (!record_.acpSessionId)
        co_return;
    const std::string_view category = choice == Choice::Mode ? "mode" : "model";
    if (record_.settings) {
        const auto& settings = *record_.settings;
        auto setting = std::find_if(settings.begin(), settings.end(),
            [category](const auto& entry) { return entry.category == category; });
        if (setting != settings.end()) {
            // Copied before the wait: applying the agent's reply rebuilds record_.settings, which
            // would leave the iterator dangling.
            std::string configId = setting->id;
            co_await setConfigOption(std::move(configId), std::move(value));
            co_return;
        }
    }
    std::string sessionId = *record_.acpSessionId;
    // A copy goes to the agent because the value itself is still needed for the record once the
    // agent has accepted it.
    std::string sent = value;
    std::exception_ptr refusal;
    try {
        if (choice == Choice::Mode)
            co_await agent->setMode(std::move(sessionId), std::move(sent));
        else
            co_await agent->setModel(std::move(sessionId), std::move(sent));
    } catch (const ACP::JSONRPCError& error) {
        // Only the agent's own error replies are reworded; other exceptions leave the coroutine
        // unchanged. Either way the record keeps its old choice.
        refusal = agentRefusal(error);
    }
    if (refusal)
        std::rethrow_exception(refusal);
    (choice == Choice::Mode ? record_.modeId : record_.modelId) = std::move(value);
    changed();
}

// Changes one option at the agent first and in the record only after it was accepted. The gateway
// check comes before startAgent, so a forbidden change does not start an agent.
asio::awaitable<void> AgentSession::setConfigOption(std::string configId, std::string value)
{
    assert(strand_.running_in_this_thread());
    if (isGateway() && !isGatewayOption(configId))
        throw AmbrelProtocol::RPCErrorInfo(
            AmbrelProtocol::RPCErrorInfo::Code::Forbidden, "VM tool permissions are fixed by Proxy.");
    const auto self = shared_from_this();
    const std::shared_ptr<ACP::ACPAgent> agent = co_await startAgent();
    if (!record_.acpSessionId)
        co_return;
    std::string sessionId = *record_.acpSessionId;
    std::string sentId = configId;
    std::string sentValue = value;
    std::optional<std::vector<ACP::ConfigOption>> options;
    std::exception_ptr refusal;
    try {
        options = co_await agent->setConfigOption(std::move(sessionId), std::move(sentId), std::move(sentValue));
    } catch (const ACP::JSONRPCError& error) {
        refusal = agentRefusal(error);
    }
    if (refusal)
        std::rethrow_exception(refusal);
    // A returned list replaces all settings, because changing one option may alter others, such as
    // the efforts offered for a model. Without a list, only the value of the changed option is
    // updated.
    if (options) {
        applyConfigOptions(std::move(*options));
    } else if (record_.settings) {
        auto& settings = *record_.settings;
        auto setting = std::find_if(
            settings.begin(), settings.end(), [&configId](const auto& entry) { return entry.id == configId; });
        if (setting != settings.end()) {
            setting->value = value;
            changed();
        }
    }
    // Reached only after the agent accepted the change, so refused values are not remembered.
    // Gateway sessions neither write this memory nor read it in rememberedTarget.
    if (!isGateway())
        Store::rememberAgentSetting(*services_.defaults, definition_.id, configId, value);
}

// The agent's refusal of a change in its own words, its data's reason included, for the one
// who asked. Gemini CLI refuses in a folder it does not trust, where it also leaves out the
// tools of this application: the session says so once, with what to do.
std::exception_ptr AgentSession::agentRefusal(const ACP::JSONRPCError& error)
{
    // The same message goes to the log and into the returned exception. The exception is returned,
    // not thrown, so that callers raise it after leaving their catch block.
    const std::string message = agentErrorMessage(error, Agents::loginInstruction(definition_));
    Support::appLogger().error("The agent refused a change of " + id_ + ": " + message);
    if (definition_.id == "gemini" && message.find("untrusted folder") != std::string::npos) {
        // The timeline itself is the memory of having told the user: if the notice is cut away by
        // a rewind, the next such refusal adds it again.
        const bool told = std::ranges::any_of(items_, [](const AmbrelProtocol::TimelineItem& item) {
            const auto* notice = std::get_if<AmbrelProtocol::TimelineBody::Notice>(&item.body.value);
            return notice && notice->text == untrustedFolderText;
        });
        if (!told) {
            addNotice(std::string(untrustedFolderText), "warning");
            changed();
        }
    }
    return std::make_exception_ptr(Platform::UserFacingError(message));
}

// Remembered settings

asio::awaitable<void> AgentSession::applyRememberedSettings(
    std::shared_ptr<ACP::ACPAgent> agent, std::string sessionId, std::vector<ACP::ConfigOption> options)
{
    assert(strand_.running_in_this_thread());
    // The same merge as in applyConfigOptions, so that a remembered model is checked against the
    // choices that would be shown.
    if (definition_.id == "codex" && !isGateway())
        options = Agents::CodexModelCatalog::mergeModels(std::move(options));
    // Each option is judged by its value in this list, also when an earlier change moved it.
    for (const auto& option : options) {
        const std::optional<std::string> target = rememberedTarget(option);
        if (!target)
            continue;
        std::string id = sessionId;
        std::string configId = option.id;
        std::string value = *target;
        try {
            // Sent straight to the agent instead of through this class's setConfigOption, so a
            // normalized value is not written back to the memory and a refusal adds no notice.
            // Options go one at a time, and after a failure the loop continues with the next.
            auto updated = co_await agent->setConfigOption(std::move(id), std::move(configId), std::move(value));
            if (updated)
                applyConfigOptions(std::move(*updated));
        } catch (const std::exception& error) {
            // A setting that cannot be applied must not keep the conversation from opening.
            Support::appLogger().info(
                "Session " + id_ + " could not apply the remembered " + option.id + ": " + error.what());
        }
    }
}

// The value to send for an option, or nothing when no request is needed. If the agent reports
// "medium", offers "low", "medium" and "high", and the memory holds "high", the result is "high",
// provided normalization leaves it as it is. A remembered value equal to the current one, or no
// longer offered, gives nothing.
std::optional<std::string> AgentSession::rememberedTarget(const ACP::ConfigOption& option) const
{
    if (option.options.empty())
        return std::nullopt;
    // Starts from the agent's current value, so without a remembered one only normalization can
    // produce a change. That also holds for a gateway session.
    std::string candidate = option.currentValue;
    // A gateway session runs under the Proxy's settings, not this user's memory.
    if (!isGateway()) {
        const Store::RememberedSettings memory = Store::loadAgentSettingsMemory(*services_.defaults);
        if (auto agent = memory.find(definition_.id); agent != memory.end())
            if (auto remembered = agent->second.find(option.id); remembered != agent->second.end())
                candidate = remembered->second;
    }
    AmbrelProtocol::SessionSetting setting{option.id, option.name, option.category, std::move(candidate), {}};
    for (const auto& choice : option.options)
        setting.options.push_back({choice.value, choice.name, std::nullopt});
    std::string target = Store::normalizeThoughtLevelSetting(std::move(setting)).value;
    // Checked after normalization, since the normalized value is the one that would be sent.
    const bool offered = std::any_of(option.options.begin(), option.options.end(),
        [&target](const auto& choice) { return choice.value == target; });
    if (target == option.currentValue || !offered)
        return std::nullopt;
    return target;
}

} // namespace Ambrel::Sessions
