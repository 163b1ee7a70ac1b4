// The execution mode chooser's texts and its primary button.
#include "Ambrel/UIModels/MenuBar/ClientModeSelectionViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Ambrel::Host::ClientExecutionMode;

// A choice enables the button only when it differs from the stored mode and no switch is running.
// The last row picks another mode, which alone would enable it, so the disabled result there comes
// from the switch.
TEST(ClientModeSelection, ThePrimaryButtonWantsANewChoiceAndNoSwitchUnderWay)
{
    const auto local = ClientExecutionMode::Local;
    const auto proxy = ClientExecutionMode::Proxy;
    struct Case {
        const char* name;
        std::optional<ClientExecutionMode> stored;
        std::optional<ClientExecutionMode> selection;
        bool switching;
        bool enabled;
    };
    const Case cases[] = {
        {"first run, nothing chosen", std::nullopt, std::nullopt, false, false},
        {"first run, a row chosen", std::nullopt, local, false, true},
        {"the stored mode chosen again", local, local, false, false},
        {"the other mode chosen", local, proxy, false, true},
        {"a switch under way", local, proxy, true, false},
    };
    for (const auto& [name, stored, selection, switching, enabled] : cases) {
        SCOPED_TRACE(name);
        // The first argument picks the first-run variant. It is derived from the missing stored
        // mode, so a first run with a stored mode is not covered here.
        const auto model = ClientModeSelectionViewModel::make(!stored, stored, selection, switching, std::nullopt);
        EXPECT_EQ(model.primaryEnabled, enabled);
        EXPECT_EQ(model.switching, switching);
        ASSERT_EQ(model.options.size(), 2u);
        for (const auto& option : model.options) {
            // An empty optional equals no mode, so with nothing chosen both rows must come out
            // unselected. The same holds for the current mark on a first run.
            EXPECT_EQ(option.selected, selection == option.mode) << option.title;
            EXPECT_EQ(option.current, stored == option.mode) << option.title;
        }
    }
}

TEST(ClientModeSelection, TheVariantsDifferInTitlesAndTheWayBack)
{
    const auto first = ClientModeSelectionViewModel::make(true, std::nullopt, std::nullopt, false, std::nullopt);
    EXPECT_EQ(first.title, "How would you like to use Ambrel?");
    EXPECT_EQ(first.primaryTitle, "Continue");
    EXPECT_FALSE(first.showsCancel);
    const auto change = ClientModeSelectionViewModel::make(
        false, ClientExecutionMode::Local, ClientExecutionMode::Local, false, "Sign in before choosing a mode.");
    EXPECT_EQ(change.title, "Choose your mode");
    EXPECT_EQ(change.primaryTitle, "Apply and Restart");
    EXPECT_TRUE(change.showsCancel);
    EXPECT_EQ(change.error, "Sign in before choosing a mode.");
    // The compared prefix is exactly 34 characters long, so the wording after it may change
    // freely. The index also fixes Proxy as the second option.
    EXPECT_EQ(change.options[1].detail.substr(0, 34), "Connect to an Ambrel Proxy using a");
}
