/*
 * Turns a session summary into the controls beside the composer, one side per call. A real setting
 * is preferred for the mode and the model, and the plain `modes` and `models` lists serve as
 * fallback menus when it is missing. Controls without data stay unset, so the view can tell what
 * to leave out. Everything is computed from the summary passed in, with no state kept between
 * calls.
 */
#include "Ambrel/UIModels/Chat/SessionSettingsViewModel.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"

#include <algorithm>

namespace Ambrel::UI {

using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::SessionSetting;
using AmbrelProtocol::SessionSummary;
using Category = SessionSetting::Category;

namespace {

constexpr const char* fastOnValue = "on";
constexpr const char* fastOffValue = "off";
constexpr const char* modeSymbol = "hand.raised";

std::string pickerRowText(const OptionChoice& option, bool isModel)
{
    if (isModel && option.detail)
        return option.name + "  \u00b7  " + *option.detail;
    return option.name;
}

// The label starts as the title and is replaced once an option matches, so an absent or unknown
// current id leaves "Mode" or "Model" showing.
FallbackMenuModel fallbackMenu(SessionOptionMethod method, const std::string& title,
    const std::vector<OptionChoice>& options, const std::optional<std::string>& currentId)
{
    FallbackMenuModel fallback{method, {"", std::nullopt, title, title, {}}};
    bool named = false;
    for (const OptionChoice& option : options) {
        // Only the first match is checked, which keeps the rows exclusive even if an id occurs
        // twice: with ids a, b, b and current b, the second row alone is checked and names the
        // menu.
        const bool current = !named && option.id == currentId;
        if (current) {
            fallback.menu.label = option.name;
            named = true;
        }
        fallback.menu.rows.push_back({option.id, option.name, current});
    }
    return fallback;
}

// Finds the setting by its id, not its category, and returns a copy; a summary without a settings
// list gives nothing, as does a list without the id.
std::optional<SessionSetting> firstFast(const SessionSummary& summary)
{
    if (!summary.settings)
        return std::nullopt;
    auto found = std::ranges::find_if(
        *summary.settings, [](const SessionSetting& setting) { return setting.id == FastToggleModel::fastId; });
    if (found == summary.settings->end())
        return std::nullopt;
    return *found;
}

void fillSessionLeading(SessionSettingsViewModel& view, const SessionSummary& summary)
{
    // A mode setting wins outright: the early return keeps the fallback menu unset even when the
    // summary also lists modes.
    if (const auto mode = summary.setting(Category::Mode)) {
        view.mode = SettingMenuButtonModel::make(*mode, modeSymbol);
        return;
    }
    if (!summary.modes.empty())
        view.fallbackMode = fallbackMenu(SessionOptionMethod::SetMode, "Mode", summary.modes, summary.modeId);
}

void fillSessionTrailing(SessionSettingsViewModel& view, const SessionSummary& summary)
{
    const auto model = summary.setting(Category::Model);
    const auto effort = summary.setting(Category::Effort);
    if (model)
        view.modelMenu = ModelMenuItem::make(summary.agentId, *model, effort);
    else if (!summary.models.empty())
        view.fallbackModel = fallbackMenu(SessionOptionMethod::SetModel, "Model", summary.models, summary.modelId);
    // With a model setting the effort already sits inside the model menu, so a separate button
    // would show it twice. Without one, the effort gets its own button and may stand beside the
    // fallback model menu.
    if (!model && effort)
        view.effort = SettingMenuButtonModel::make(*effort, std::nullopt);
    if (const auto fast = firstFast(summary))
        view.fast = FastToggleModel::make(*fast);
    if (summary.context)
        view.context = ContextGaugeViewModel::make(*summary.context);
}

} // namespace

SettingMenuButtonModel SettingMenuButtonModel::make(const SessionSetting& setting, std::optional<std::string> icon)
{
    // Id, label, options and checked value must all come from the normalised copy; mixing in the
    // raw setting could leave no row matching the value.
    const SessionSetting normalised = Store::normalizeThoughtLevelSetting(setting);
    const bool isModel = normalised.category == toWire(Category::Model);
    SettingMenuButtonModel button{normalised.id, std::move(icon), settingValueLabel(normalised), normalised.name, {}};
    for (const OptionChoice& option : normalised.options)
        button.rows.push_back({option.id, pickerRowText(option, isModel), option.id == normalised.value});
    return button;
}

FastToggleModel FastToggleModel::make(const SessionSetting& setting)
{
    // Any value but exactly "on" counts as off, so the next click then sends "on".
    const bool on = setting.value == fastOnValue;
    return make(setting,
        on ? "Fast mode on (same model, faster output, uses more of your plan). Click to turn off"
           : "Fast mode off. Click to turn on (same model, faster output, uses more of your plan)");
}

FastToggleModel FastToggleModel::make(const SessionSetting& setting, std::string tooltip)
{
    const bool on = setting.value == fastOnValue;
    FastToggleModel toggle;
    toggle.settingId = setting.id;
    toggle.on = on;
    toggle.symbol = on ? "bolt.fill" : "bolt";
    if (on)
        toggle.text = "Fast";
    toggle.ink = on ? Palette::orange : Palette::secondary;
    toggle.nextValue = on ? fastOffValue : fastOnValue;
    toggle.tooltip = std::move(tooltip);
    return toggle;
}

ModelMenuItem ModelMenuItem::make(
    const std::string& agentId, SessionSetting model, std::optional<SessionSetting> effort)
{
    // The menu is built before the return moves `model` and `effort` away; building it afterwards
    // would read moved-from settings.
    auto menu = ModelSettingsMenuViewModel::make(agentId, model, effort);
    return {std::move(model), std::move(effort), std::move(menu)};
}

SessionSettingsViewModel SessionSettingsViewModel::make(const SessionSummary& summary, SettingsSide side)
{
    SessionSettingsViewModel view;
    switch (side) {
    case SettingsSide::Leading:
        fillSessionLeading(view, summary);
        break;
    case SettingsSide::Trailing:
        fillSessionTrailing(view, summary);
        break;
    }
    return view;
}

} // namespace Ambrel::UI
