/*
 * Checks the composer card's view model, which is computed purely from its inputs: the button
 * shown, its fill and spinner, whether Return sends, the editor height and the wide or narrow
 * layout. The inputs are positional, in the order running, busy, may send, has content, content
 * height and minimum height, so a swapped flag would still compile.
 */
#include "Ambrel/UIModels/MainWindow/ComposerCardViewModel.hpp"

#include <gtest/gtest.h>

namespace ComposerCardViewModelTests {

using namespace Ambrel::UI;
using Button = ComposerCardViewModel::Button;
using Fill = ComposerCardViewModel::Fill;

TEST(ComposerCardViewModel, TheSendRuleGovernsButtonAndReturnAlike)
{
    struct Case {
        const char* name;
        bool canSend, busy, hasContent;
        bool spinner;
        Fill fill;
        bool enabled;
    };
    // The five rows of the rule; "either" rows of canSend false are spelt out.
    const Case cases[] = {
        {"ready", true, false, true, false, Fill::Ink, true},
        {"nothing written", true, false, false, false, Fill::Muted, false},
        {"busy with content", true, true, true, true, Fill::Ink, false},
        {"busy without content", true, true, false, true, Fill::Muted, false},
        {"not allowed, idle", false, false, true, false, Fill::Muted, false},
        {"not allowed, busy", false, true, true, true, Fill::Muted, false},
        {"not allowed, empty", false, false, false, false, Fill::Muted, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto model = ComposerCardViewModel::make({false, testCase.busy, testCase.canSend, testCase.hasContent});
        EXPECT_EQ(model.button, Button::Send);
        EXPECT_EQ(model.spinner, testCase.spinner);
        EXPECT_EQ(model.fill, testCase.fill);
        EXPECT_EQ(model.enabled, testCase.enabled);
        EXPECT_EQ(model.returnSends, testCase.enabled);
    }
}

// While running, the button works even though Return doesn't, so returnSends can't simply copy
// enabled as it does for Send.
TEST(ComposerCardViewModel, RunningShowsStopWhichBusyDisablesAndReturnNeverSends)
{
    const auto running = ComposerCardViewModel::make({true, false, true, true});
    EXPECT_EQ(running.button, Button::Stop);
    EXPECT_TRUE(running.enabled);
    EXPECT_FALSE(running.returnSends);
    const auto busy = ComposerCardViewModel::make({true, true, true, true});
    EXPECT_EQ(busy.button, Button::Stop);
    EXPECT_FALSE(busy.enabled);
    EXPECT_FALSE(busy.returnSends);
}

TEST(ComposerCardViewModel, EditorHeightAndArrangement)
{
    // The height is the larger of content and minimum: 40 against 100 gives 100, and 140 against
    // 100 gives 140.
    EXPECT_EQ(ComposerCardViewModel::make({false, false, true, false, 40, 100}).editorHeight, 100);
    EXPECT_EQ(ComposerCardViewModel::make({false, false, true, false, 140, 100}).editorHeight, 140);
    // The threshold itself still counts as wide, and one unit less is narrow.
    EXPECT_EQ(ComposerCardViewModel::arrangement(600, 600), ComposerCardViewModel::Arrangement::Wide);
    EXPECT_EQ(ComposerCardViewModel::arrangement(599, 600), ComposerCardViewModel::Arrangement::Narrow);
}

} // namespace ComposerCardViewModelTests
