#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// The text naming a setting's current value, read after thought-level normalisation: the
// current option's name; for a model left at "default", the model that the default stands for
// (the option's detail); the raw value when no option has it.
std::string settingValueLabel(const AmbrelProtocol::SessionSetting& setting);

// One selectable row of the model menu's lists.
struct ModelChoiceRowModel {
    std::string id;
    std::string name;
    // Shown under the name; absent or empty shows no second line.
    std::optional<std::string> detail;
    bool selected = false;

    // The name, followed by ", selected" on the checked row.
    std::string accessibleName() const;

    bool operator==(const ModelChoiceRowModel&) const = default;
};

// What the model and effort menu shows for an agent's model setting and optional effort
// setting: the button's texts, the main list with its height, the effort row and its levels,
// and the models beyond the main list. Reading it changes no setting: an effort left at
// "default" where "medium" exists shows as "medium" and is sent only when the user picks it.
struct ModelSettingsMenuViewModel {
    // The button: the model's value label and, with an effort setting, the effort's.
    std::string modelText;
    std::optional<std::string> effortText;

    std::vector<ModelChoiceRowModel> primaryRows;
    // min(rows × 64, 420), with 68 a row for "codex".
    int listHeight = 0;
    // Between the main list and the rows below it; shown when there is a row below.
    bool divider = false;

    // With an effort setting: "Reasoning effort" for "codex", "Effort" otherwise, and the
    // normalised setting's options with its value checked.
    std::optional<std::string> effortTitle;
    std::vector<ModelChoiceRowModel> effortRows;

    // The visible models outside the main list, shown by name alone; "More models" is offered
    // when there is any. min(39 × rows + 14, 440) high.
    std::vector<ModelChoiceRowModel> moreRows;
    int moreHeight = 0;

    // The id the check mark is on: the value, or for "default" the option that the default's
    // detail names.
    std::string selectedModelId;

    static ModelSettingsMenuViewModel make(const std::string& agentId,
        const AmbrelProtocol::SessionSetting& modelSetting,
        const std::optional<AmbrelProtocol::SessionSetting>& effortSetting);

    bool operator==(const ModelSettingsMenuViewModel&) const = default;
};

} // namespace Ambrel::UI
