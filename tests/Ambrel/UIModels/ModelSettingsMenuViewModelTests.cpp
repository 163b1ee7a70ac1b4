// The model and effort menu: which models the main list and "More models" hold, the check
// mark, the button's texts, the list heights and the effort levels.
#include "Ambrel/UIModels/Chat/ModelSettingsMenuViewModel.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace ModelSettingsMenuViewModelTests {

using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::SessionSetting;

namespace {

// The category fills the first three fields, so a test gives one string where the type wants
// three.
SessionSetting setting(std::string category, std::string value, std::vector<OptionChoice> options)
{
    return SessionSetting{category, category, category, std::move(value), std::move(options)};
}

std::vector<std::string> ids(const std::vector<ModelChoiceRowModel>& rows)
{
    std::vector<std::string> result;
    for (const auto& row : rows)
        result.push_back(row.id);
    return result;
}

// Gives the id of the first selected row, or nothing when no row is selected.
std::optional<std::string> checked(const std::vector<ModelChoiceRowModel>& rows)
{
    for (const auto& row : rows)
        if (row.selected)
            return row.id;
    return std::nullopt;
}

// The label differs from the id, so an expected "Name m3" proves that the text came from the
// option and not from the raw value "m3".
std::vector<OptionChoice> named(const std::vector<std::string>& optionIds)
{
    std::vector<OptionChoice> options;
    for (const auto& id : optionIds)
        options.push_back({id, "Name " + id, std::nullopt});
    return options;
}

// The detail "Opus 4" equals the name of the opus option below. That match is what lets "default"
// stand for opus and disappear from the lists.
const OptionChoice defaultOpus{"default", "Default", "Opus 4"};
const OptionChoice haiku{"haiku", "Haiku", "Fast"};
const OptionChoice sonnet{"sonnet", "Sonnet", std::nullopt};
const OptionChoice opus{"opus", "Opus 4", std::nullopt};
const OptionChoice extra{"x", "X", "Experimental"};

} // namespace

// Each case runs one agent, model setting and optional effort setting through make and checks both
// lists, the height, the divider, the button text and the check mark together, since they all
// follow from the same split.
TEST(ModelSettingsMenuViewModel, SplitsModelsBetweenMainListAndMore)
{
    struct Case {
        const char* name;
        std::string agent;
        SessionSetting model;
        std::optional<SessionSetting> effort;
        std::vector<std::string> primary;
        std::vector<std::string> more;
        int listHeight;
        bool divider;
        std::string modelText;
        std::optional<std::string> checkedId;
    };
    const SessionSetting effort = setting("thought_level", "high", named({"low", "high"}));
    const auto seven = named({"m1", "m2", "m3", "m4", "m5", "m6", "m7"});
    // For claude and gemini the known models lead as opus, sonnet, haiku whatever their order in
    // the setting, and the others go to "more"; without a known model the first four options lead.
    // The height is 64 a row there, so three rows make 192. Two codex rows make 136, which is 68
    // each, but seven make 420 and not 476. The divider appears when there are more models or an
    // effort setting. The button shows the raw value when no option matches it.
    const Case cases[] = {
        {"codex lists every option in its order", "codex", setting("model", "m3", seven), effort,
            {"m1", "m2", "m3", "m4", "m5", "m6", "m7"}, {}, 420, true, "Name m3", "m3"},
        {"codex without effort has no divider", "codex", setting("model", "m1", named({"m1", "m2"})), std::nullopt,
            {"m1", "m2"}, {}, 136, false, "Name m1", "m1"},
        {"ranked models lead, default standing for opus is hidden", "claude",
            setting("model", "default", {defaultOpus, haiku, sonnet, opus, extra}), std::nullopt,
            {"opus", "sonnet", "haiku"}, {"x"}, 192, true, "Opus 4", "opus"},
        {"five unranked models give four and one", "gemini", setting("model", "a", named({"a", "b", "c", "d", "e"})),
            std::nullopt, {"a", "b", "c", "d"}, {"e"}, 256, true, "Name a", "a"},
        {"four unranked models need no more and no divider", "gemini",
            setting("model", "a", named({"a", "b", "c", "d"})), std::nullopt, {"a", "b", "c", "d"}, {}, 256, false,
            "Name a", "a"},
        {"a second option with a ranked id is shown nowhere", "claude",
            setting("model", "sonnet", {sonnet, {"sonnet", "Sonnet again", std::nullopt}, extra}), std::nullopt,
            {"sonnet"}, {"x"}, 64, true, "Sonnet", "sonnet"},
        {"no options: no list, the raw value", "claude", setting("model", "mystery", {}), std::nullopt, {}, {}, 0,
            false, "mystery", std::nullopt},
        {"a value naming no option checks nothing", "claude", setting("model", "gone", {sonnet, opus}), std::nullopt,
            {"opus", "sonnet"}, {}, 128, false, "gone", std::nullopt},
        {"a default without detail stays and is checked", "claude",
            setting("model", "default", {{"default", "Default", std::nullopt}, sonnet}), std::nullopt, {"sonnet"},
            {"default"}, 64, true, "Default", "default"},
        {"a default whose detail names nothing stays; the button shows the detail", "claude",
            setting("model", "default", {{"default", "Default", "Mystery 9"}, sonnet}), std::nullopt, {"sonnet"},
            {"default"}, 64, true, "Mystery 9", "default"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto menu = ModelSettingsMenuViewModel::make(testCase.agent, testCase.model, testCase.effort);
        EXPECT_EQ(ids(menu.primaryRows), testCase.primary);
        EXPECT_EQ(ids(menu.moreRows), testCase.more);
        EXPECT_EQ(menu.listHeight, testCase.listHeight);
        EXPECT_EQ(menu.divider, testCase.divider);
        EXPECT_EQ(menu.modelText, testCase.modelText);
        // The checked model can be in either list, so the main list is asked first and "more" only
        // when nothing is checked there. A value that names no option leaves both empty, which
        // matches an expected nullopt.
        const auto checkedRow = checked(menu.primaryRows) ? checked(menu.primaryRows) : checked(menu.moreRows);
        EXPECT_EQ(checkedRow, testCase.checkedId);
    }
}

// The title of the effort row depends on the agent: "Reasoning effort" for codex, "Effort" for
// claude. The effort text is the label of the chosen option, not its value.
TEST(ModelSettingsMenuViewModel, NamesTheEffortRowAndSizesMoreModels)
{
    const SessionSetting effort = setting("thought_level", "high", named({"low", "high"}));
    const auto codex = ModelSettingsMenuViewModel::make("codex", setting("model", "m1", named({"m1"})), effort);
    EXPECT_EQ(codex.effortTitle, "Reasoning effort");
    EXPECT_EQ(codex.effortText, "Name high");

    // Fifteen models with no known one among them: four go to the main list and eleven to "more".
    // One extra row is 53 high, so eleven would need 583; the expected 440 shows that the height
    // stops growing before that.
    const auto many = named({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o"});
    const auto claude = ModelSettingsMenuViewModel::make("claude", setting("model", "a", many), effort);
    EXPECT_EQ(claude.effortTitle, "Effort");
    EXPECT_EQ(claude.moreRows.size(), 11u);
    EXPECT_EQ(claude.moreHeight, 440);
    EXPECT_EQ(ModelSettingsMenuViewModel::make("claude", setting("model", "a", named({"a", "b", "c", "d", "e"})), {})
                  .moreHeight,
        53);
}

TEST(ModelSettingsMenuViewModel, RowsShowDetailsOnlyInTheMainListAndNameTheirSelection)
{
    // Haiku comes first in the setting, but sonnet leads in the rows. The extra model has the
    // detail "Experimental", which its row under "more" drops, while haiku keeps "Fast" in the
    // main list. The accessible name adds the selection but not the detail.
    const auto menu
        = ModelSettingsMenuViewModel::make("claude", setting("model", "sonnet", {haiku, sonnet, extra}), {});
    ASSERT_EQ(menu.primaryRows.size(), 2u);
    EXPECT_EQ(menu.primaryRows[0].accessibleName(), "Sonnet, selected");
    EXPECT_EQ(menu.primaryRows[1].accessibleName(), "Haiku");
    EXPECT_EQ(menu.primaryRows[1].detail, "Fast");
    ASSERT_EQ(menu.moreRows.size(), 1u);
    EXPECT_EQ(menu.moreRows[0].detail, std::nullopt);
}

TEST(ModelSettingsMenuViewModel, ShowsAnEffortLeftAtDefaultAsMediumWithoutChangingIt)
{
    // With "medium" among the options, the "default" row is left out and "medium" takes over both
    // the check mark and the button text. The setting passed in still holds "default".
    const SessionSetting effort = setting("thought_level", "default",
        {{"default", "Default", std::nullopt}, {"low", "Low", std::nullopt}, {"medium", "Medium", "Balanced"}});
    const auto menu = ModelSettingsMenuViewModel::make("claude", setting("model", "sonnet", {sonnet}), effort);
    EXPECT_EQ(ids(menu.effortRows), (std::vector<std::string>{"low", "medium"}));
    EXPECT_EQ(checked(menu.effortRows), "medium");
    EXPECT_EQ(menu.effortText, "Medium");

    // No "medium" to stand in: "default" stays listed and checked.
    const SessionSetting plain
        = setting("thought_level", "default", {{"default", "Default", std::nullopt}, {"high", "High", std::nullopt}});
    const auto unchanged = ModelSettingsMenuViewModel::make("claude", setting("model", "sonnet", {sonnet}), plain);
    EXPECT_EQ(ids(unchanged.effortRows), (std::vector<std::string>{"default", "high"}));
    EXPECT_EQ(checked(unchanged.effortRows), "default");

    // Another category is never normalised.
    const SessionSetting other = setting("model_config", "default",
        {{"default", "Default", std::nullopt}, {"medium", "Medium", std::nullopt}});
    // "medium" is offered here as well, so it is the category and not the list of options that
    // decides whether "default" is replaced.
    EXPECT_EQ(settingValueLabel(other), "Default");
}

} // namespace ModelSettingsMenuViewModelTests
