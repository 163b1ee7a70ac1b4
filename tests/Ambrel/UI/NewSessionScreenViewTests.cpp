// The new-session screen with its composer card and pickers, driven offscreen.
#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/UI/Chat/PendingSettingsMenus.hpp"
#include "Ambrel/UI/Composer/ComposerTextView.hpp"
#include "Ambrel/UI/MainWindow/AgentPicker.hpp"
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"
#include "Ambrel/UI/MainWindow/NewSessionLandingView.hpp"
#include "Ambrel/UI/MainWindow/NewSessionScreenView.hpp"
#include "Ambrel/UI/MainWindow/ProjectPicker.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace NewSessionScreenViewTests {

using namespace Ambrel::UI;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::MacRole;
using StartResult = ActionResult<std::optional<std::string>>;

namespace {

Ambrel::Host::Project project(std::string id, std::string name, std::string path)
{
    Ambrel::Host::Project project;
    project.id = std::move(id);
    project.name = std::move(name);
    project.path = std::move(path);
    return project;
}

// A local Client's screen for the group "Alpha", shown in a window.
struct Screen {
    // Both lambdas capture `this`, and the view keeps the second one, so a Screen must stay where
    // it was built.
    explicit Screen(std::optional<std::string> group = "g-alpha")
    {
        // The mirror is filled before the view is made because the view settles its project and
        // title while it is constructed. The group names its project by id, which is how "g-alpha"
        // leads to "p-alpha".
        context.mirror.apply({ModelField::Mode, ModelField::Host}, [this](ModelState& state) {
            state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Local);
            state.host.projects = {project("p-alpha", "alpha", (context.folder.path() / "alpha").string())};
            state.host.groups = {{"g-alpha", "Alpha", "p-alpha", std::nullopt, std::nullopt}};
        });
        view = std::make_unique<NewSessionScreenView>(context, landing, std::move(group),
            [this](const std::string& id) { created.push_back(id); }, context.defaults);
        view->resize(900, 700);
        // Qt reports a child as visible only while its window is shown, and several tests check
        // visibility.
        view->show();
    }
    ComposerTextView& editor() { return *view->card()->editor(); }
    // Reads the text from the prompt input that the draft would produce, not from the editor
    // widget.
    std::string text() { return view->draft().makePromptInput().text; }
    // Counts by label, so other actions the screen starts, such as loading an agent's settings, do
    // not disturb the number.
    int starts()
    {
        const auto& recorded = context.actions->recorded();
        return int(std::count(recorded.begin(), recorded.end(), "start session"));
    }
    // Answers the waiting start. With no id the result carries neither a session nor an error, and
    // the screen takes that as a failed start. The return value is false if no start is waiting,
    // which is why callers assert it.
    bool finish(std::optional<std::string> sessionId)
    {
        StartResult result;
        result.value = std::move(sessionId);
        return context.actions->complete("start session", result);
    }

    UITest::FakeUIContext context;
    LandingRequests landing;
    std::vector<std::string> created;
    // Declared last so that it is destroyed first: the view was given references to the context
    // and the landing requests above.
    std::unique_ptr<NewSessionScreenView> view;
};

// Finds an entry of the menu's top level by its exact text, including a closing ellipsis. A null
// result means that there is no such entry, and one test relies on that to show an entry's
// absence.
QAction* action(QMenu& menu, const QString& text)
{
    for (QAction* candidate : menu.actions())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

} // namespace

TEST(NewSessionScreenView, OpensWithTheGroupsProjectAndTitleAndTakesALandingRequestOnce)
{
    Screen screen;
    EXPECT_EQ(screen.view->model().projectId, "p-alpha");
    EXPECT_EQ(screen.view->title(), QString::fromUtf8("New Session \u00B7 Alpha"));
    EXPECT_EQ(screen.view->projectPicker()->text(), "alpha");
    EXPECT_EQ(screen.view->draft().root(), screen.context.folder.path() / "alpha");
    EXPECT_TRUE(screen.view->draft().foldersAreWorkspaces());

    // The open screen takes the request within this call, with no events processed in between. The
    // draft is empty, so the text goes in along with the project, and the request is then cleared
    // so that it cannot apply twice.
    screen.landing.set(LandingRequest{"r1", "workspace", "Plan the release"});
    EXPECT_EQ(screen.view->model().projectId, "workspace");
    EXPECT_EQ(screen.text(), "Plan the release");
    EXPECT_FALSE(screen.landing.current());
    // Over a draft only the project changes.
    screen.landing.set(LandingRequest{"r2", "p-alpha", "Something else"});
    EXPECT_EQ(screen.view->model().projectId, "p-alpha");
    EXPECT_EQ(screen.text(), "Plan the release");
}

TEST(NewSessionScreenView, AnAgentThatIsNotEnabledIsReplacedAndTheReplacementRemembered)
{
    UITest::FakeUIContext context;
    // The remembered agent is missing from the enabled list set next. The screen falls back to
    // "codex", the first name in that list, and writes it back under the same "local" key.
    Ambrel::Store::rememberLastSelectedAgent(context.defaults, "gemini", "local");
    context.mirror.apply({ModelField::Host}, [](ModelState& state) { state.host.enabledAgents = {"codex", "claude"}; });
    LandingRequests landing;
    NewSessionScreenView view(context, landing, std::nullopt, [](const std::string&) {}, context.defaults);
    EXPECT_EQ(view.model().agentId, "codex");
    EXPECT_EQ(view.agentPicker()->text(), "Codex");
    EXPECT_EQ(Ambrel::Store::lastSelectedAgent(context.defaults, "local"), "codex");
}

// Before anything is sent, the screen says when the chosen agent's program is missing, and
// where to install it; the note follows the probe.
TEST(NewSessionScreenView, SaysWhenTheChosenAgentIsNotInstalled)
{
    using Kind = Ambrel::Agents::AgentStatus::Kind;
    Screen screen;
    // Applies a new status for "claude" to the mirror. The screen reacts within the call, so the
    // note can be checked right after it.
    const auto status = [&](Kind kind) {
        screen.context.mirror.apply({ModelField::Agents}, [kind](ModelState& state) {
            state.agents.statuses["claude"] = Ambrel::Agents::AgentStatus{{kind, ""}, std::nullopt};
        });
    };
    auto* note = UITest::child<QLabel>(*screen.view, "agentNote");
    ASSERT_EQ(screen.view->model().agentId, "claude");
    // The note stays hidden before this test has applied a status; only a status saying that the
    // program is missing brings it up.
    EXPECT_FALSE(note->isVisible());
    status(Kind::MissingCLI);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QString::fromUtf8("Claude Code is not installed on this computer. Install it in Settings "
                                              "\u203A Coding Agent."));
    UITest::saveArtifact(UITest::grab(*screen.view), "new-session-agent-not-installed");
    status(Kind::Ready);
    EXPECT_FALSE(note->isVisible());
}

TEST(NewSessionScreenView, ADoubleReturnStartsOneSessionAndRemembersTheAgent)
{
    Screen screen;
    screen.editor().setFocus();
    QTest::keyClicks(&screen.editor(), "script:reply Hi");
    QTest::keyClick(&screen.editor(), Qt::Key_Return);
    // The start from the first Return is still unanswered, as it stays open until `finish`. By now
    // the draft is empty and the screen busy, so this second Return must not record another start.
    QTest::keyClick(&screen.editor(), Qt::Key_Return);
    EXPECT_EQ(screen.starts(), 1);
    EXPECT_TRUE(screen.view->draft().isTextEmpty());
    EXPECT_TRUE(screen.view->model().busy);
    EXPECT_FALSE(screen.view->card()->actionButton()->isEnabled());

    // Choosing an agent while a start is pending is still remembered at once, without waiting for
    // the session.
    screen.view->chooseAgent("codex");
    EXPECT_EQ(Ambrel::Store::lastSelectedAgent(screen.context.defaults, "local"), "codex");
    ASSERT_TRUE(screen.finish("s-new"));
    EXPECT_EQ(screen.created, std::vector<std::string>{"s-new"});
    EXPECT_FALSE(screen.view->model().busy);
    // A successful start leaves the draft empty; only a failed one brings the sent content back.
    EXPECT_TRUE(screen.view->draft().isTextEmpty());
}

TEST(NewSessionScreenView, AFailedStartRestoresAnUntouchedDraftAndKeepsNewText)
{
    for (bool typedMeanwhile : {false, true}) {
        SCOPED_TRACE(typedMeanwhile ? "typed meanwhile" : "untouched");
        // A fresh screen for each case, so that no draft, attachment or recorded start carries
        // over.
        Screen screen;
        const auto notes = screen.context.folder.path() / "notes.txt";
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before it is attached.
        std::ofstream(notes) << "notes";
        screen.view->draft().setText("old");
        screen.view->draft().addFiles({notes});
        screen.view->draft().selectQuickStart(QuickStartPrompt::Summarize);
        // Sending takes text, attachment and quick start out of the draft together, so all three
        // have to come back if the start fails.
        screen.view->submit();
        ASSERT_EQ(screen.starts(), 1);
        EXPECT_TRUE(screen.view->draft().attachments().empty());
        if (typedMeanwhile)
            QTest::keyClicks(&screen.editor(), "new");
        ASSERT_TRUE(screen.finish(std::nullopt));
        EXPECT_TRUE(screen.created.empty());
        EXPECT_FALSE(screen.view->model().busy);
        // Restoring is all or nothing. An untouched draft gets back "old", its one file and the
        // quick start; once "new" has been typed, none of the three returns and the old text is
        // not merged in.
        EXPECT_EQ(screen.text(), typedMeanwhile ? "new" : "old");
        EXPECT_EQ(screen.view->draft().attachments().size(), typedMeanwhile ? 0u : 1u);
        EXPECT_EQ(screen.view->draft().quickStart(),
            typedMeanwhile ? std::nullopt : std::optional(QuickStartPrompt::Summarize));
    }
}

TEST(NewSessionScreenView, SuggestionChipsPutTheirTemplateIntoTheComposer)
{
    Screen screen;
    auto* chip = UITest::child<QAbstractButton>(*screen.view, "quickStart-iosTesting");
    EXPECT_EQ(chip->toolTip(),
        QString::fromUtf8("Use Test iOS App. Edit its instructions in Settings \u2192 Prompt Templates."));
    // Clicking a chip only selects its prompt in the draft; nothing is sent, as the count of
    // starts shows.
    chip->click();
    EXPECT_EQ(screen.view->draft().quickStart(), QuickStartPrompt::IosTesting);
    EXPECT_EQ(screen.starts(), 0);
    UITest::child<QAbstractButton>(*screen.view, "removeQuickStart")->click();
    EXPECT_EQ(screen.view->draft().quickStart(), std::nullopt);
    UITest::saveArtifact(UITest::grab(*screen.view), "new-session-screen");
}

TEST(NewSessionScreenView, TheKeyboardGoesThroughTheCardThenTheSuggestions)
{
    Screen screen;
    const std::vector<QWidget*> expected{screen.view->card()->editor(), screen.view->projectPicker(),
        screen.view->agentPicker(), screen.view->card()->actionButton(), screen.view->landing()->chips().front()};
    std::vector<QWidget*> seen;
    QWidget* at = expected.front();
    // The focus chain is a ring that also holds widgets of no interest here, so the walk notes
    // only the expected ones, each at its first visit. The limit of 200 steps ends the walk if one
    // of them is missing from the chain. What is compared is the relative order, not direct
    // neighbours.
    for (int step = 0; step < 200 && seen.size() < expected.size(); ++step, at = at->nextInFocusChain())
        if (std::find(expected.begin(), expected.end(), at) != expected.end()
            && std::find(seen.begin(), seen.end(), at) == seen.end())
            seen.push_back(at);
    EXPECT_EQ(seen, expected);
}

TEST(NewSessionScreenView, TheChosenAgentsSettingsFillTheCardsSlots)
{
    Screen screen;
    screen.view->chooseAgent("codex");
    // Both slots are fetched after the agent was chosen, since the choice decides what they show.
    auto* leading = screen.view->leadingSettings();
    auto* trailing = screen.view->trailingSettings();
    EXPECT_TRUE(screen.view->card()->isAncestorOf(leading));
    EXPECT_TRUE(screen.view->card()->isAncestorOf(trailing));
    ASSERT_TRUE(trailing->loadButton()->isVisible());
    // Laid out, as the window would be before anyone clicks.
    QApplication::processEvents();
    UITest::saveArtifact(UITest::grab(*screen.view), "new-session-with-settings");
    QTest::mouseClick(trailing->loadButton(), Qt::LeftButton);
    // Searches the whole record because the screen may have started other actions before this
    // click.
    const auto& recorded = screen.context.actions->recorded();
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), "load agent settings codex (refresh)"), recorded.end());
}

TEST(ComposerCardView, RunningShowsStopAndReturnNeverSends)
{
    Screen screen;
    ComposerCardView& card = *screen.view->card();
    int stops = 0;
    card.setOnStop([&] { ++stops; });
    // The draft holds text that could be sent, so it is the running state, not an empty draft,
    // that keeps Return from starting a session.
    screen.view->draft().setText("Go on");
    card.setRunning(true);
    QTest::keyClick(&screen.editor(), Qt::Key_Return);
    EXPECT_EQ(screen.starts(), 0);
    EXPECT_EQ(card.actionButton()->accessibleName(), "Stop");
    card.actionButton()->click();
    EXPECT_EQ(stops, 1);
    // Busy takes precedence over running: the button that just worked as Stop is now disabled.
    card.setBusy(true);
    EXPECT_FALSE(card.actionButton()->isEnabled());

    // Too narrow for one line: the trailing slot moves below.
    EXPECT_EQ(card.arrangement(), ComposerCardViewModel::Arrangement::Wide);
    // The window was 900 wide. The arrangement follows from the layout, so the events have to be
    // processed before it is read again.
    screen.view->resize(360, 700);
    QApplication::processEvents();
    EXPECT_EQ(card.arrangement(), ComposerCardViewModel::Arrangement::Narrow);
}

TEST(ComposerCardView, SendWaitsForTextThatIsNotBlank)
{
    Screen screen;
    ComposerCardView& card = *screen.view->card();
    // One screen goes through all rows, so the button has to switch off again as well as on. Blank
    // covers more than ASCII: a no-break space with an em space sends nothing, while a single "a"
    // after spaces, a line break and a tab is enough.
    const struct {
        const char* text;
        bool sends;
    } steps[] = {{"", false}, {"  \n\t ", false}, {"  \n\t a", true}, {"\u00a0\u2003", false}, {"Go on", true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        screen.view->draft().setText(step.text);
        EXPECT_EQ(card.actionButton()->isEnabled(), step.sends);
    }
}

TEST(ProjectPicker, SyncExclusionsWaitWhileRemoteSyncIsBusy)
{
    Screen screen;
    ProjectPicker& picker = *screen.view->projectPicker();
    QAction* exclusions = action(*picker.menu(), QString::fromUtf8("Sync Exclusions\u2026"));
    ASSERT_TRUE(exclusions);
    EXPECT_TRUE(exclusions->isEnabled());
    screen.context.mirror.apply({ModelField::RemoteSyncBusy}, [](ModelState& state) { state.remoteSyncBusy = true; });
    // Looked up again after each change, so the test does not depend on whether the menu keeps its
    // action objects.
    exclusions = action(*picker.menu(), QString::fromUtf8("Sync Exclusions\u2026"));
    ASSERT_TRUE(exclusions);
    EXPECT_FALSE(exclusions->isEnabled());
    screen.view->chooseProject("workspace");
    // For the workspace the entry is absent altogether, unlike the busy case above, where it stays
    // in the menu but is disabled.
    EXPECT_FALSE(action(*picker.menu(), QString::fromUtf8("Sync Exclusions\u2026")));
    EXPECT_EQ(picker.toolTip(),
        "Chat in your existing workspace. No project folder is created for a new conversation.");
}

TEST(AgentPicker, ManageOpensTheAgentsPageAndKeepsTheChoice)
{
    Screen screen;
    AgentPicker& picker = *screen.view->agentPicker();
    EXPECT_EQ(picker.text(), "Claude Code");
    // Triggers the entry without opening the menu. The fake context notes the request for the
    // settings page, and since this entry is not an agent, the chosen agent stays "claude".
    action(*picker.menu(), QString::fromUtf8("Add or Manage Coding Agents\u2026"))->trigger();
    EXPECT_EQ(screen.context.windows.calls, std::vector<std::string>{"settings agents"});
    EXPECT_EQ(screen.view->model().agentId, "claude");
}

} // namespace NewSessionScreenViewTests
