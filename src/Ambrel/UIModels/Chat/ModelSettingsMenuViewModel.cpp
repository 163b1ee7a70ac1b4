/*
 * Builds the model and effort menu from an agent's settings. The options pass through three steps
 * that must run in this order: hide a "default" that merely repeats another option, pick the main
 * list, and put what remains in the second list. The checked id is worked out separately from the
 * full options, so the check mark can fall in either list. The agent "codex" skips the filtering
 * and the ranking.
 */
#include "Ambrel/UIModels/Chat/ModelSettingsMenuViewModel.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace Ambrel::UI {

using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::SessionSetting;

namespace {

constexpr std::string_view codexAgent = "codex";
constexpr std::string_view defaultId = "default";
// The main list's models, in this order, for every agent but "codex".
constexpr std::array<std::string_view, 4> priorityModels{"fable", "opus", "sonnet", "haiku"};
constexpr std::size_t unrankedListLength = 4;
constexpr int rowHeight = 64;
constexpr int codexRowHeight = 68;
constexpr int listHeightLimit = 420;
constexpr int moreRowHeight = 39;
constexpr int morePadding = 14;
constexpr int moreHeightLimit = 440;

// Compares ids only, so a list counts as having an option even when name or detail differ.
bool hasId(const std::vector<OptionChoice>& options, std::string_view id)
{
    return std::ranges::any_of(options, [&](const OptionChoice& option) { return option.id == id; });
}

// A "default" option whose detail names another option stands for that option and is not
// listed on its own.
bool standsForAnother(const OptionChoice& option, const std::vector<OptionChoice>& options)
{
    // The detail holds a name, not an id. With options {default, detail "Opus"} and {opus, name
    // "Opus"} the default is hidden; if no other option is named "Opus", it stays listed, since it
    // is then the only row for that choice.
    if (option.id != defaultId || !option.detail)
        return false;
    return std::ranges::any_of(
        options, [&](const OptionChoice& other) { return other.id != defaultId && other.name == *option.detail; });
}

std::vector<OptionChoice> visibleModelOptions(const std::string& agentId, const std::vector<OptionChoice>& options)
{
    if (agentId == codexAgent)
        return options;
    std::vector<OptionChoice> visible;
    std::ranges::copy_if(options, std::back_inserter(visible),
        [&](const OptionChoice& option) { return !standsForAnother(option, options); });
    return visible;
}

std::vector<OptionChoice> primaryModelOptions(const std::string& agentId, const std::vector<OptionChoice>& visible)
{
    // All of the options go to the main list here, which leaves nothing for the second one.
    if (agentId == codexAgent)
        return visible;
    std::vector<OptionChoice> primary;
    // Looping over the ranked ids, not over the options, gives the rows the ranking's order
    // whatever order the agent sent. An id that the agent lacks is skipped.
    for (std::string_view id : priorityModels) {
        auto found = std::ranges::find_if(visible, [&](const OptionChoice& option) { return option.id == id; });
        if (found != visible.end())
            primary.push_back(*found);
    }
    // One ranked match is enough: with "opus" and five unranked models, the main list has one row
    // and the other five go to the second list.
    if (!primary.empty())
        return primary;
    // With no ranked id the first four visible models are taken, so six give four here and two in
    // the second list. The minimum keeps the end iterator inside a shorter or empty list.
    const std::size_t length = std::min(visible.size(), unrankedListLength);
    return {visible.begin(), visible.begin() + static_cast<std::ptrdiff_t>(length)};
}

std::vector<OptionChoice> moreModelOptions(
    const std::vector<OptionChoice>& visible, const std::vector<OptionChoice>& primary)
{
    std::vector<OptionChoice> more;
    std::ranges::copy_if(
        visible, std::back_inserter(more), [&](const OptionChoice& option) { return !hasId(primary, option.id); });
    return more;
}

std::string checkedModelId(const SessionSetting& setting)
{
    if (setting.value != defaultId)
        return setting.value;
    const auto current = setting.current();
    if (!current || !current->detail)
        return std::string(defaultId);
    // Uses the same name match as standsForAnother, so when the "default" row is hidden the check
    // mark moves to the row it stands for: detail "Opus" gives the id "opus". Without a match the
    // id stays "default", whose row is then not hidden.
    auto named = std::ranges::find_if(setting.options,
        [&](const OptionChoice& option) { return option.id != defaultId && option.name == *current->detail; });
    return named == setting.options.end() ? std::string(defaultId) : named->id;
}

std::vector<ModelChoiceRowModel> choiceRows(
    const std::vector<OptionChoice>& options, const std::string& selectedId, bool withDetail)
{
    std::vector<ModelChoiceRowModel> made;
    for (const OptionChoice& option : options)
        made.push_back({option.id, option.name, withDetail ? option.detail : std::nullopt, option.id == selectedId});
    return made;
}

} // namespace

std::string settingValueLabel(const SessionSetting& setting)
{
    const SessionSetting normalised = Store::normalizeThoughtLevelSetting(setting);
    const auto current = normalised.current();
    if (!current)
        return normalised.value;
    // The category is part of the test because only a model's "default" is shown by its detail;
    // another setting at "default" shows its option's name.
    const bool modelDefault
        = normalised.category == toWire(SessionSetting::Category::Model) && normalised.value == defaultId;
    if (modelDefault && current->detail)
        return *current->detail;
    return current->name;
}

std::string ModelChoiceRowModel::accessibleName() const
{
    return selected ? name + ", selected" : name;
}

ModelSettingsMenuViewModel ModelSettingsMenuViewModel::make(
    const std::string& agentId, const SessionSetting& modelSetting, const std::optional<SessionSetting>& effortSetting)
{
    ModelSettingsMenuViewModel menu;
    const auto visible = visibleModelOptions(agentId, modelSetting.options);
    const auto primary = primaryModelOptions(agentId, visible);
    const auto more = moreModelOptions(visible, primary);
    menu.selectedModelId = checkedModelId(modelSetting);
    menu.modelText = settingValueLabel(modelSetting);
    menu.primaryRows = choiceRows(primary, menu.selectedModelId, true);
    const int rowPoints = agentId == codexAgent ? codexRowHeight : rowHeight;
    // Four rows give 4 × 64 = 256; seven would give 448 and are held at 420. For "codex" six rows
    // give 408 and seven reach the limit.
    menu.listHeight = std::min(static_cast<int>(primary.size()) * rowPoints, listHeightLimit);
    menu.moreRows = choiceRows(more, menu.selectedModelId, false);
    // Without further models the height stays 0 instead of the bare padding of 14. Three rows give
    // 39 × 3 + 14 = 131; eleven would give 443 and are held at 440.
    if (!more.empty())
        menu.moreHeight = std::min(moreRowHeight * static_cast<int>(more.size()) + morePadding, moreHeightLimit);
    if (effortSetting) {
        const SessionSetting effort = Store::normalizeThoughtLevelSetting(*effortSetting);
        menu.effortText = settingValueLabel(effort);
        menu.effortTitle = agentId == codexAgent ? "Reasoning effort" : "Effort";
        // The check is set from the normalised value, in step with effortText; the raw value could
        // mark a different row.
        menu.effortRows = choiceRows(effort.options, effort.value, true);
    }
    menu.divider = effortSetting.has_value() || !more.empty();
    return menu;
}

} // namespace Ambrel::UI
