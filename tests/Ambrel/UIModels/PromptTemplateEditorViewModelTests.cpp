/*
 * Checks the view model behind the editor for a quick start prompt's instructions, and the stored
 * text that the editor opens with. The model is built from plain values (the prompt, the current
 * text and the text kept from before a reset), so its table needs no storage. The second test
 * works on a defaults file in a temporary folder and shows that reading an absent text returns the
 * default and leaves the store without an entry.
 */
#include "Ambrel/UIModels/Settings/PromptTemplateEditorViewModel.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Ambrel::UI;

TEST(PromptTemplateEditorViewModel, ButtonsAndFootnoteFollowTheText)
{
    const std::string fallback = "Empty instructions use the default template.";
    const std::string saved =
        "Saved automatically on this Mac. Instructions are included when you send a message with this tag.";
    const std::string standard = defaultInstructions(QuickStartPrompt::Code);
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> beforeReset;
        bool restoreEnabled;
        bool undoVisible;
        std::string footnote;
    };
    // Restore follows an exact comparison, so one added space already enables it, while the
    // footnote treats empty and blank text alike. Undo follows the presence of a text from before
    // the reset, and an empty string counts as present, as in the third row.
    const Case cases[] = {
        {"the default", standard, std::nullopt, false, false, saved},
        {"the default and one more space", standard + " ", std::nullopt, true, false, saved},
        {"just restored from empty", standard, "", false, true, saved},
        {"empty", "", std::nullopt, true, false, fallback},
        {"blank", "   \n", "kept", true, true, fallback},
        {"custom", "plan it", std::nullopt, true, false, saved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = PromptTemplateEditorViewModel::make(QuickStartPrompt::Code, c.text, c.beforeReset);
        EXPECT_EQ(model.editorName, "Write code instructions");
        EXPECT_EQ(model.restoreDefaultEnabled, c.restoreEnabled);
        EXPECT_EQ(model.undoResetVisible, c.undoVisible);
        EXPECT_EQ(model.footnote, c.footnote);
    }
}

TEST(PromptTemplateEditorViewModel, OpensWithTheStoredTextWithoutWriting)
{
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    EXPECT_EQ(storedTemplateText(QuickStartPrompt::Brainstorm, defaults),
              defaultInstructions(QuickStartPrompt::Brainstorm));
    EXPECT_FALSE(defaults.value(customKey(QuickStartPrompt::Brainstorm)).has_value());
    defaults.set(customKey(QuickStartPrompt::Brainstorm), "   \n");
    EXPECT_EQ(storedTemplateText(QuickStartPrompt::Brainstorm, defaults), "   \n")
        << "a blank override shows as it is, though the default applies";
}
