/*
 * Drives the settings page for quick start instructions through its widgets and checks what it
 * shows against what it stores. The fixture builds a new page for each test over a defaults file
 * in a temporary folder, so no test sees another's edits. Its helpers find the buttons, text and
 * labels by object name, and read the stored value straight from the defaults under the prompt's
 * key. A test typically picks a template, edits or resets its text, then compares the editor, the
 * footnote and the two reset buttons with the stored string.
 */
#include "Ambrel/UI/Settings/PromptTemplateEditor.hpp"
#include "Ambrel/UI/Settings/PromptTemplatesSettings.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

using namespace Ambrel::UI;

namespace {

class PromptTemplatesPage : public ::testing::Test {
protected:
    PromptTemplatesPage() { page.resize(640, 560); }

    // An empty optional means nothing was ever stored for the prompt, while a stored empty string
    // is a value of its own; the tests depend on telling the two apart.
    std::optional<std::string> stored(QuickStartPrompt prompt) { return defaults.string(customKey(prompt)); }

    QAbstractButton* choice(QuickStartPrompt prompt)
    {
        // A chooser button's object name is the prompt's raw value, so changing either one breaks
        // this lookup.
        return UITest::child<QAbstractButton>(page, QString::fromStdString(rawValue(prompt)));
    }

    // Looked up again on each call, so a test never holds on to an editor from before a change of
    // template.
    QPlainTextEdit* editor() { return UITest::child<QPlainTextEdit>(page, "instructions"); }
    QPushButton* restoreDefault() { return UITest::child<QPushButton>(page, "restoreDefault"); }
    QPushButton* undoReset() { return UITest::child<QPushButton>(page, "undoReset"); }
    QString footnote() { return UITest::child<QLabel>(page, "footnote")->text(); }

    // Replaces the whole text as a user's paste would.
    void typeOver(const QString& text)
    {
        // Inserting over a selection replaces it, and with an empty string it just deletes the
        // selection. The cursor ends up after the new text, which the key clicks in the tests rely
        // on.
        editor()->selectAll();
        editor()->insertPlainText(text);
    }

    // The order of these three matters: the defaults need the folder's path and the page is built
    // on the defaults. Destruction runs the other way, so the page goes first and the folder last.
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults{folder.path() / "defaults.json"};
    PromptTemplatesSettings page{defaults};
};

const QString emptyFootnote = "Empty instructions use the default template.";

} // namespace

TEST_F(PromptTemplatesPage, ChooserIsOneRowWhenItFitsElseTwoColumns)
{
    page.show();
    auto rowsAt = [&](int width) {
        page.resize(width, 600);
        // Applies the new geometry at once; without it the positions read below could still be
        // those of the previous width.
        page.layout()->activate();
        UITest::saveArtifact(UITest::grab(page), "prompt-templates-" + std::to_string(width));
        std::map<int, std::vector<std::string>> rows; // By top edge.
        std::set<int> lefts;
        // Names enter a row in the order of the prompts, not by their left edge, so the lists
        // expected below are in prompt order.
        for (QuickStartPrompt prompt : allQuickStartPrompts) {
            auto* button = choice(prompt);
            rows[button->y()].push_back(button->accessibleName().toStdString());
            lefts.insert(button->x());
        }
        return std::make_pair(rows, lefts);
    };

    auto [narrowRows, narrowLefts] = rowsAt(420);
    // Five buttons in two columns make rows of two, two and one. The assertion also guards begin()
    // and rbegin() below, which need a row to exist.
    ASSERT_EQ(narrowRows.size(), 3u);
    EXPECT_EQ(narrowLefts.size(), 2u) << "two columns";
    EXPECT_EQ(narrowRows.begin()->second, (std::vector<std::string>{"//Write code", "//Summarize"}));
    EXPECT_EQ(narrowRows.rbegin()->second, (std::vector<std::string>{"//Test iOS App"}));

    auto [wideRows, wideLefts] = rowsAt(900);
    EXPECT_EQ(wideRows.size(), 1u);
    EXPECT_EQ(wideLefts.size(), 5u);
    // The set is sorted, so its first element is the smallest left edge.
    EXPECT_EQ(*wideLefts.begin(), *narrowLefts.begin()) << "both start at the leading edge";
}

TEST_F(PromptTemplatesPage, OpensOnWriteCodeAndReadsSelectionToAssistiveTechnology)
{
    EXPECT_EQ(page.selected(), QuickStartPrompt::Code);
    auto selectedState = [&](QuickStartPrompt prompt) {
        auto* accessible = QAccessible::queryAccessibleInterface(choice(prompt));
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        return accessible->state().selected;
    };
    EXPECT_TRUE(selectedState(QuickStartPrompt::Code));
    EXPECT_FALSE(selectedState(QuickStartPrompt::Analyze));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(choice(QuickStartPrompt::Analyze))->text(QAccessible::Name),
              "//Analyze");
    EXPECT_EQ(editor()->accessibleName(), "Write code instructions");
    EXPECT_EQ(editor()->toPlainText().toStdString(), defaultInstructions(QuickStartPrompt::Code));
    EXPECT_FALSE(stored(QuickStartPrompt::Code)) << "showing the default stores nothing";

    auto* analyze = QAccessible::queryAccessibleInterface(choice(QuickStartPrompt::Analyze));
    // Stops here on null, because the next line calls through the pointer.
    ASSERT_NE(analyze->actionInterface(), nullptr);
    // Presses through the accessibility interface rather than the mouse, the way a screen reader
    // would, and the selection must follow just the same.
    analyze->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(page.selected(), QuickStartPrompt::Analyze);
    EXPECT_TRUE(selectedState(QuickStartPrompt::Analyze));
    EXPECT_FALSE(selectedState(QuickStartPrompt::Code));
    EXPECT_EQ(editor()->accessibleName(), "Analyze instructions");
}

TEST_F(PromptTemplatesPage, EveryEditIsStoredAndRestoreDefaultFollowsTheExactText)
{
    const QString standard = QString::fromStdString(defaultInstructions(QuickStartPrompt::Code));
    EXPECT_FALSE(restoreDefault()->isEnabled());

    typeOver("plan it");
    EXPECT_EQ(stored(QuickStartPrompt::Code), "plan it");
    EXPECT_TRUE(restoreDefault()->isEnabled());

    typeOver(standard);
    EXPECT_FALSE(restoreDefault()->isEnabled()) << "the default typed character for character";
    // The cursor stands at the end after typeOver, so the space is appended: one extra character
    // is enough to differ from the default.
    QTest::keyClick(editor(), Qt::Key_Space);
    EXPECT_TRUE(restoreDefault()->isEnabled());
    EXPECT_EQ(stored(QuickStartPrompt::Code), (standard + " ").toStdString());
    QTest::keyClick(editor(), Qt::Key_Backspace);
    EXPECT_FALSE(restoreDefault()->isEnabled());

    typeOver(" \n ");
    // Blank text counts as empty for the footnote, yet the next check shows it is stored
    // untrimmed.
    EXPECT_EQ(footnote(), emptyFootnote);
    EXPECT_EQ(stored(QuickStartPrompt::Code), " \n ");
}

TEST_F(PromptTemplatesPage, RestoreDefaultFromEmptyThenUndoReset)
{
    // Children of a hidden window report isVisible() as false, so the checks on the undo button
    // need the page shown.
    page.show();
    typeOver("");
    EXPECT_EQ(stored(QuickStartPrompt::Code), "");
    EXPECT_EQ(footnote(), emptyFootnote);
    EXPECT_FALSE(undoReset()->isVisible());

    QTest::mouseClick(restoreDefault(), Qt::LeftButton);
    // Restoring writes the default text into the store; it does not remove the key.
    EXPECT_EQ(stored(QuickStartPrompt::Code), defaultInstructions(QuickStartPrompt::Code));
    EXPECT_FALSE(restoreDefault()->isEnabled());
    EXPECT_TRUE(undoReset()->isVisible());
    EXPECT_NE(footnote(), emptyFootnote);

    typeOver("edited after the reset");
    EXPECT_TRUE(undoReset()->isVisible()) << "editing by hand keeps the way back";

    QTest::mouseClick(undoReset(), Qt::LeftButton);
    EXPECT_EQ(stored(QuickStartPrompt::Code), "") << "the empty text counts as a value to go back to";
    EXPECT_EQ(editor()->toPlainText(), "");
    EXPECT_FALSE(undoReset()->isVisible());
    EXPECT_EQ(footnote(), emptyFootnote);
}

TEST_F(PromptTemplatesPage, UndoResetDoesNotOutliveItsTag)
{
    page.show();
    typeOver("mine");
    QTest::mouseClick(restoreDefault(), Qt::LeftButton);
    ASSERT_TRUE(undoReset()->isVisible());

    QTest::mouseClick(choice(QuickStartPrompt::Summarize), Qt::LeftButton);
    EXPECT_EQ(editor()->accessibleName(), "Summarize instructions");
    EXPECT_FALSE(undoReset()->isVisible());
    QTest::mouseClick(choice(QuickStartPrompt::Code), Qt::LeftButton);
    // findChildren searches all descendants, so an earlier editor still left under the page would
    // raise the count to two.
    EXPECT_EQ(page.findChildren<PromptTemplateEditor*>().size(), 1);
    EXPECT_FALSE(undoReset()->isVisible());
    // After the round trip the text "mine" is gone for good and the default written by the reset
    // stays stored.
    EXPECT_EQ(stored(QuickStartPrompt::Code), defaultInstructions(QuickStartPrompt::Code));
    EXPECT_FALSE(stored(QuickStartPrompt::Summarize)) << "looking at a template stores nothing";
}

TEST_F(PromptTemplatesPage, TabFollowsReadingOrderIntoTheNewEditor)
{
    page.show();
    QTest::mouseClick(choice(QuickStartPrompt::Brainstorm), Qt::LeftButton);
    // Taken after the click, so these belong to Brainstorm's editor. The undo button is expected
    // although nothing has been reset, since the focus chain holds hidden widgets too.
    const std::vector<QWidget*> expected{undoReset(), restoreDefault(), editor()};
    std::vector<QWidget*> following;
    QWidget* last = choice(QuickStartPrompt::IosTesting);
    // The focus chain is a ring that also contains widgets Tab would skip. The walk filters those
    // out and ends after three hits or on coming back to its start.
    for (QWidget* next = last->nextInFocusChain(); next != last && following.size() < 3; next = next->nextInFocusChain()) {
        if (next->focusPolicy() != Qt::NoFocus)
            following.push_back(next);
    }
    EXPECT_EQ(following, expected);
    EXPECT_TRUE(editor()->tabChangesFocus()) << "Tab leaves the text rather than trapping the keyboard";
}
