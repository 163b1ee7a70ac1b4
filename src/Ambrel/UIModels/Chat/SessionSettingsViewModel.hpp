#pragma once

#include "Ambrel/UIModels/Chat/ContextGaugeViewModel.hpp"
#include "Ambrel/UIModels/Chat/ModelSettingsMenuViewModel.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// Which slot beside the composer a row of settings fills: the permission mode goes on the
// leading side; the model, effort, fast mode and context on the trailing one.
enum class SettingsSide { Leading, Trailing };

// The one-setting menu: the value label (with an optional symbol) and one exclusive row per
// option, read after thought-level normalisation. A model option with a detail reads
// "name  ·  detail"; every other row its name alone.
struct SettingMenuButtonModel {
    struct Row {
        std::string id;
        std::string text;
        bool checked = false;
        bool operator==(const Row&) const = default;
    };

    std::string settingId;
    std::optional<std::string> icon;
    std::string label;
    // The setting's name: the tooltip and the picker's title.
    std::string title;
    std::vector<Row> rows;

    static SettingMenuButtonModel make(const AmbrelProtocol::SessionSetting& setting, std::optional<std::string> icon);

    bool operator==(const SettingMenuButtonModel&) const = default;
};

// The fast-mode toggle: "bolt.fill" and "Fast" in orange while on ("on" exactly), the bolt
// alone in the secondary ink otherwise. A click sends `nextValue`.
struct FastToggleModel {
    static constexpr const char* fastId = "fast";

    std::string settingId;
    bool on = false;
    std::string symbol;
    std::optional<std::string> text;
    AdaptiveColor ink;
    std::string nextValue;
    std::string tooltip;

    // The toggle of the setting with the session's tooltip, which says what a click does.
    static FastToggleModel make(const AmbrelProtocol::SessionSetting& setting);
    // The same toggle with a fixed tooltip.
    static FastToggleModel make(const AmbrelProtocol::SessionSetting& setting, std::string tooltip);

    bool operator==(const FastToggleModel&) const = default;
};

// How a session without a mode or model setting changes its mode or model.
enum class SessionOptionMethod { SetMode, SetModel };

// The menu of a session's `modes` or `models` list, shown as a setting menu: labelled with the
// current option's name, or with the title ("Mode", "Model") when the current id is absent or
// names no option; one row per option by its name, the current one checked.
struct FallbackMenuModel {
    SessionOptionMethod method = SessionOptionMethod::SetMode;
    SettingMenuButtonModel menu;

    bool operator==(const FallbackMenuModel&) const = default;
};

// The model menu of a list of settings: the model setting, the effort beside it, and what
// the menu shows of them.
struct ModelMenuItem {
    AmbrelProtocol::SessionSetting model;
    std::optional<AmbrelProtocol::SessionSetting> effort;
    ModelSettingsMenuViewModel menu;

    static ModelMenuItem make(const std::string& agentId, AmbrelProtocol::SessionSetting model,
        std::optional<AmbrelProtocol::SessionSetting> effort);

    bool operator==(const ModelMenuItem&) const = default;
};

// The controls of one side of an open session's settings row, in their order. The leading
// side holds the mode (a setting menu, else the fallback menu); the trailing side the model
// (the model menu, else the fallback menu), an effort without a model setting, the first
// "fast" setting and the context gauge.
struct SessionSettingsViewModel {
    std::optional<SettingMenuButtonModel> mode;
    std::optional<FallbackMenuModel> fallbackMode;
    std::optional<ModelMenuItem> modelMenu;
    std::optional<FallbackMenuModel> fallbackModel;
    std::optional<SettingMenuButtonModel> effort;
    std::optional<FastToggleModel> fast;
    std::optional<ContextGaugeViewModel> context;

    static SessionSettingsViewModel make(const AmbrelProtocol::SessionSummary& summary, SettingsSide side);

    bool operator==(const SessionSettingsViewModel&) const = default;
};

} // namespace Ambrel::UI
