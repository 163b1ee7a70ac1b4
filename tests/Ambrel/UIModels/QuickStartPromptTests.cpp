/*
 * Checks the quick start prompts: their raw values and titles, the instructions in force for a
 * stored value, and the reference that carries them in a message. A default consists of the
 * prompt's own template followed by a closing block common to all prompts, while a stored text
 * replaces the whole of it unless it is blank. The raw value ties the parts together, because the
 * storage key and the reference's URI are both formed from it.
 */
#include "Ambrel/UIModels/Settings/QuickStartPrompt.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace Ambrel::UI;

namespace {

constexpr std::string_view analyzeEnding = "My task, context, constraints, and source material:\n";

// The order of the members matters: the folder has to exist before the defaults take their path
// from it, and as members are destroyed in reverse order, the defaults go before the folder.
struct StoredDefaults {
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults{folder.path() / "defaults.json"};
};

} // namespace

TEST(QuickStartPrompt, InstructionsInForceByStoredValue)
{
    const std::string analyzeDefault = defaultInstructions(QuickStartPrompt::Analyze);
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string expected;
    };
    // A stored text is used exactly as it is. The closing block belongs to the default and is not
    // appended, even when the stored text lacks it.
    const std::string withoutClosing = "Check the numbers twice.\n\nCompare with last year.";
    const Case cases[] = {
        {"absent", std::nullopt, analyzeDefault},
        {"spaces and a line feed", "   \n", analyzeDefault},
        {"empty", "", analyzeDefault},
        {"padded sentence", "  plan it  ", "  plan it  "},
        {"custom text without the closing paragraph", withoutClosing, withoutClosing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredDefaults store;
        // Leaving the key unset and storing an empty string are separate cases, though both end in
        // the default.
        if (c.stored)
            store.defaults.set(customKey(QuickStartPrompt::Analyze), *c.stored);
        EXPECT_EQ(instructions(QuickStartPrompt::Analyze, store.defaults), c.expected);
    }

    const std::string analyzeTemplate = defaultTemplate(QuickStartPrompt::Analyze);
    // An assertion that stops the test, because the subtraction of sizes below has a meaning only
    // when the template is the beginning of the default.
    ASSERT_TRUE(analyzeDefault.starts_with(analyzeTemplate));
    // The length in bytes of the closing block. It changes with any edit of that text, so the
    // number has to be updated along with it.
    EXPECT_EQ(analyzeDefault.size() - analyzeTemplate.size(), 319u);
    EXPECT_TRUE(analyzeDefault.ends_with(analyzeEnding));
    EXPECT_TRUE(analyzeTemplate.starts_with("Analyze the question, situation, or data below rigorously"));
}

TEST(QuickStartPrompt, EveryDefaultEndsWithTheSameClosingBlock)
{
    const std::string analyzeDefault = defaultInstructions(QuickStartPrompt::Analyze);
    // The closing block is what remains of the Analyze default once its template is cut off. The
    // loop then expects the same remainder for each of the other prompts.
    const std::string closing = analyzeDefault.substr(defaultTemplate(QuickStartPrompt::Analyze).size());
    EXPECT_TRUE(closing.starts_with("\n\nRespond in the language of my task"));
    for (QuickStartPrompt prompt : allQuickStartPrompts) {
        SCOPED_TRACE(rawValue(prompt));
        EXPECT_EQ(defaultInstructions(prompt), defaultTemplate(prompt) + closing);
        EXPECT_FALSE(defaultTemplate(prompt).ends_with('\n')) << "the closing block brings its own blank line";
    }
}

TEST(QuickStartPrompt, CasesRawValuesAndKeys)
{
    std::vector<std::string> rawValues;
    std::vector<std::string> titles;
    for (QuickStartPrompt prompt : allQuickStartPrompts) {
        rawValues.push_back(rawValue(prompt));
        titles.push_back(title(prompt));
        // Each raw value has to lead back to the prompt it came from, since a reference is
        // resolved through it.
        EXPECT_EQ(fromRawValue<QuickStartPrompt>(rawValue(prompt)), prompt);
    }
    // Pins the order of the prompts as well as their spelling. A changed raw value would also
    // change the storage key, and a text saved under the old key would no longer be found.
    EXPECT_EQ(rawValues, (std::vector<std::string>{"code", "summarize", "brainstorm", "analyze", "iosTesting"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Write code", "Summarize", "Brainstorm", "Analyze", "Test iOS App"}));
    // The match is exact: case counts, surrounding spaces are not trimmed, and a part of a raw
    // value is not enough.
    for (const char* refused : {"Code", "ios", "", "iostesting", " code"})
        EXPECT_EQ(fromRawValue<QuickStartPrompt>(refused), std::nullopt) << refused;

    EXPECT_EQ(customKey(QuickStartPrompt::IosTesting), "QuickStartPrompt.custom.iosTesting");
    EXPECT_EQ(tint(QuickStartPrompt::Code), Palette::quickStartCode);
    EXPECT_EQ(tint(QuickStartPrompt::IosTesting), Palette::quickStartIosTesting);
}

TEST(QuickStartPrompt, ReferenceCarriesTheInstructionsInForceAndLeadsBackToItsTag)
{
    StoredDefaults store;
    auto fresh = reference(QuickStartPrompt::IosTesting, store.defaults);
    EXPECT_EQ(fresh.title, "//Test iOS App");
    EXPECT_EQ(fresh.uri, "ambrel://prompt/iosTesting");
    EXPECT_EQ(fresh.text, defaultInstructions(QuickStartPrompt::IosTesting));
    // The way back from the reference to the prompt, which has to work on exactly what reference()
    // produced.
    EXPECT_EQ(promptOf({fresh}), QuickStartPrompt::IosTesting);

    store.defaults.set(customKey(QuickStartPrompt::IosTesting), "Only the login screen.");
    EXPECT_EQ(reference(QuickStartPrompt::IosTesting, store.defaults).text, "Only the login screen.")
        << "an edit applies to the next message built";

    using Reference = AmbrelProtocol::PromptInput::Reference;
    const Reference plainFile{"notes.md", "file:///tmp/notes.md", "notes"};
    const Reference unknownPrompt{"//Translate", "ambrel://prompt/translate", "x"};
    // Has the look of a prompt's title but no URI. It is refused, so the URI and not the title
    // identifies the prompt.
    const Reference titleOnly{"//Summarize", std::nullopt, "x"};
    EXPECT_EQ(promptOf({}), std::nullopt);
    EXPECT_EQ(promptOf({plainFile, unknownPrompt, titleOnly}), std::nullopt);
    // The prompt is found although an ordinary file comes before it in the list.
    EXPECT_EQ(promptOf({plainFile, reference(QuickStartPrompt::Analyze, store.defaults)}), QuickStartPrompt::Analyze);
}
