// The Project, Coding Agent, Screen & Control and Usage pages over a mirror the tests fill, with
// model actions that only record; the managed display's switch over a real Proxy model.
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Screen/RemoteDisplayEnvironment.hpp"
#include "Ambrel/UI/Kit/DesignToggle.hpp"
#include "Ambrel/UI/Kit/ToggleSwitch.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/ModelBridgeRig.hpp"
#include "Ambrel/UI/Settings/AgentCommandRow.hpp"
#include "Ambrel/UI/Settings/AgentRow.hpp"
#include "Ambrel/UI/Settings/AgentsSettings.hpp"
#include "Ambrel/UI/Settings/PermissionRow.hpp"
#include "Ambrel/UI/Settings/ProjectsSettings.hpp"
#include "Ambrel/UI/Settings/ScreenSettings.hpp"
#include "Ambrel/UI/Settings/UsageSettings.hpp"
#include "Ambrel/UI/Shell/ModelFeed.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

using namespace Ambrel::UI;
using Ambrel::Agents::AgentStatus;
using AmbrelProtocol::MacRole;

namespace {

// Counts exact names over the whole log, so an action recorded when a page was shown is still
// included after later clicks.
long count(const std::vector<std::string>& recorded, const std::string& what)
{
    return std::count(recorded.begin(), recorded.end(), what);
}

// Several rows can hold a child of the same name, such as a picker for each project. The matches
// keep the order of the widget tree, so index 1 is the second project's. Visibility is judged
// relative to the root, whether or not the root is on screen.
template <typename T>
std::vector<T*> visibleChildren(QWidget& root, const QString& name)
{
    std::vector<T*> found;
    for (T* each : root.findChildren<T*>(name))
        if (each->isVisibleTo(&root))
            found.push_back(each);
    return found;
}

// The accessible name decides, and the text counts just for a button that has none. Hidden buttons
// are found too, so a result that is not null says nothing about visibility.
QPushButton* buttonNamed(QWidget& root, const QString& accessibleName)
{
    for (auto* button : root.findChildren<QPushButton*>())
        if (button->accessibleName() == accessibleName || (button->accessibleName().isEmpty() && button->text() == accessibleName))
            return button;
    return nullptr;
}

// A managed display that says what it was told, as the real one does once the switch reaches it.
class FakeRemoteDisplay : public Ambrel::Screen::RemoteDisplayEnvironment {
public:
    // The strand is made on the executor given here, so work sent to the display runs on that
    // executor, one piece at a time.
    explicit FakeRemoteDisplay(asio::any_io_executor executor)
        : strand_(asio::make_strand(std::move(executor)))
    {
    }
    const Platform::Strand& strand() const override { return strand_; }
    bool enabled() const override { return enabled_; }
    // The status changes before the observers are called, so an observer that asks for it gets the
    // new text. They run at once, within this call, and also when the value is the same as before.
    void setEnabled(bool enabled) override
    {
        enabled_ = enabled;
        status_ = enabled ? "Your existing display is available." : "Automatic remote display is off.";
        for (const auto& observer : observers_)
            observer();
    }
    // There is no display to identify or prepare: the id is empty, a refresh ends at once and the
    // display does not report itself ready. Just the switch and the status have behaviour here.
    std::optional<std::uint32_t> displayID() const override { return std::nullopt; }
    asio::awaitable<void> refresh(bool) override { co_return; }
    bool isReady() const override { return false; }
    std::string status() const override { return status_; }
    // Observers are kept as long as this object lives, so whatever they capture must remain valid
    // for as long as setEnabled may be called.
    void addStatusObserver(std::function<void()> observer) override { observers_.push_back(std::move(observer)); }

private:
    Platform::Strand strand_;
    bool enabled_ = true;
    // Differs from both texts that setEnabled writes, so a test can tell the starting state from
    // an answer to the switch.
    std::string status_ = "Uses your existing display when it is available.";
    std::vector<std::function<void()>> observers_;
};

} // namespace

TEST(AgentCommandRow, CopiesTheExactCommandAndSaysWhenNoTerminalOpens)
{
    std::vector<std::string> ran;
    // Captured by reference in the function below, so changing it later changes what the next
    // attempt to open a terminal reports.
    bool opens = false;
    // Once C++ has resolved its escapes the command is printf '%s' "a \"b\" \\c". Its quotes,
    // backslashes and percent sign must reach the clipboard and the terminal function unchanged,
    // with no further quoting.
    const QString command = QStringLiteral("printf '%s' \"a \\\"b\\\" \\\\c\"");
    AgentCommandRow row(QStringLiteral("Install"), command, [&](const std::string& text) {
        ran.push_back(text);
        return opens;
    });
    row.show();
    auto* copy = UITest::child<QPushButton>(row, "copyCommand");
    QTest::mouseClick(copy, Qt::LeftButton);
    // Asks for the clipboard by mode, since X11 also has a separate selection that holds marked
    // text.
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), command);
    EXPECT_EQ(copy->text(), "Copied");

    auto* run = UITest::child<QPushButton>(row, "runInTerminal");
    auto* error = UITest::child<WrapLabel>(row, "terminalError");
    // The function returns false the first time, which brings up the advice to copy the command.
    // The second time it returns true, and the message goes away again. Both attempts receive the
    // same command.
    QTest::mouseClick(run, Qt::LeftButton);
    EXPECT_TRUE(error->isVisibleTo(&row));
    EXPECT_EQ(error->text(), "Could not open Terminal. Copy the command and paste it there.");
    opens = true;
    QTest::mouseClick(run, Qt::LeftButton);
    EXPECT_FALSE(error->isVisibleTo(&row));
    EXPECT_EQ(ran, (std::vector<std::string>{command.toStdString(), command.toStdString()}));
    EXPECT_EQ(copy->text(), "Copied") << "the row keeps its state";
}

TEST(AgentsSettings, ListsBothSectionsProbesWhenShownAndWritesAddAndRemove)
{
    UITest::FakeUIContext context;
    // "gemini" is enabled, while "codex" and the custom "aider" are not, so both sections of the
    // page have rows at the start.
    context.mirror.apply({ModelField::Host, ModelField::Agents}, [](ModelState& state) {
        state.host.customAgents = {{"aider", "Aider", "aider", {}}};
        state.host.enabledAgents = {"gemini"};
        state.agents.statuses["gemini"] = {{AgentStatus::Kind::NeedsAdapter, ""}, "gemini 9.9.9"};
        state.agents.statuses["codex"] = {{AgentStatus::Kind::Checking, ""}, std::nullopt};
    });
    AgentsSettings page(context, [](const std::string&) { return true; });
    // As wide as the settings window's content.
    page.resize(540, 1400);
    page.show();
    // The minimum width must not exceed the 540 pixels the page is given, or its content would not
    // fit.
    EXPECT_LE(page.minimumSizeHint().width(), 540);
    EXPECT_EQ(count(context.actions->recorded(), "refreshAgents"), 1);

    AgentRow* gemini = page.row("gemini");
    ASSERT_NE(gemini, nullptr);
    EXPECT_EQ(UITest::child<WrapLabel>(*gemini, "agentDetail")->text(), "gemini 9.9.9");
    // A missing adapter offers the installation and holds back the login hint. As "gemini" is
    // already added, its button is the one to remove it.
    EXPECT_TRUE(UITest::child<QPushButton>(*gemini, "installAdapter")->isVisibleTo(gemini));
    EXPECT_FALSE(UITest::child<WrapLabel>(*gemini, "loginHint")->isVisibleTo(gemini));
    EXPECT_NE(buttonNamed(*gemini, "Remove Gemini CLI"), nullptr);
    EXPECT_FALSE(UITest::child<QLabel>(page, "noAgentAdded")->isVisibleTo(&page));
    // A built-in agent has both command rows; a custom one only signs in, with its own program.
    EXPECT_EQ(gemini->findChildren<AgentCommandRow*>().size(), 2U);
    AgentRow* aider = page.row("aider");
    ASSERT_NE(aider, nullptr);
    const auto aiderCommands = aider->findChildren<AgentCommandRow*>();
    ASSERT_EQ(aiderCommands.size(), 1U);
    EXPECT_EQ(UITest::child<QLabel>(*aiderCommands.front(), "command")->text(), "aider");

    // The recorder notes the clicks without changing the mirror, so the rows stay as they are and
    // the three buttons can be pressed one after another.
    QTest::mouseClick(buttonNamed(*page.row("codex"), "Add Codex"), Qt::LeftButton);
    QTest::mouseClick(UITest::child<QPushButton>(*gemini, "installAdapter"), Qt::LeftButton);
    QTest::mouseClick(UITest::child<QPushButton>(page, "checkAgain"), Qt::LeftButton);
    const auto& recorded = context.actions->recorded();
    EXPECT_EQ(count(recorded, "setAgentEnabled"), 1);
    EXPECT_EQ(count(recorded, "installAdapter"), 1);
    // One came from showing the page and one from the "checkAgain" button.
    EXPECT_EQ(count(recorded, "refreshAgents"), 2);

    // Every agent added: the Available section goes; none added: only the placeholder stays.
    context.mirror.apply({ModelField::Host}, [](ModelState& state) {
        // The custom "aider" has to be in this list as well; an agent left out would keep the
        // Available section on the page.
        state.host.enabledAgents = {"aider", "cursor", "opencode", "gemini", "copilot", "codex", "claude"};
    });
    EXPECT_FALSE(UITest::child<QWidget>(page, "availableAgents")->isVisibleTo(&page));
    context.mirror.apply({ModelField::Host}, [](ModelState& state) { state.host.enabledAgents.clear(); });
    EXPECT_TRUE(UITest::child<QLabel>(page, "noAgentAdded")->isVisibleTo(&page));
    EXPECT_TRUE(UITest::child<QWidget>(page, "availableAgents")->isVisibleTo(&page));
    UITest::saveArtifact(UITest::grab(page), "agents-settings");
}

TEST(ProjectsSettings, ShowsTheProjectsAndWritesTheAgentAndTheTrash)
{
    UITest::FakeUIContext context;
    // Inside the test's own folder and not created yet, which the last part of the test needs.
    const auto workspace = context.folder.path() / "Tasks";
    context.mirror.apply({ModelField::Host}, [&](ModelState& state) {
        state.host.workspacePath = workspace.string();
        // The first project has no agent of its own and the second names "gemini", so the two
        // pickers show a fallback and a stored choice.
        state.host.projects = {{"p1", "Code", (context.folder.path() / "Code").string(), std::nullopt, {}, std::nullopt},
            {"p2", "Site", "/srv/site", "gemini", {}, std::nullopt}};
    });
    // The second argument is the folder that the page shortens to "~", which is why the workspace
    // below it reads "~/Tasks".
    ProjectsSettings page(context, context.folder.path());
    page.resize(800, 600);
    page.show();
    EXPECT_EQ(UITest::child<QLabel>(page, "workspacePath")->text(), "~/Tasks");
    const auto rows = visibleChildren<QComboBox>(page, "projectAgent");
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0]->currentData().toString(), "claude") << "the fallback, not stored";
    EXPECT_EQ(rows[1]->currentData().toString(), "gemini");
    // Showing "claude" as the fallback must not write it to the project, so nothing has been
    // recorded so far.
    EXPECT_TRUE(context.actions->recorded().empty());

    rows[0]->setCurrentIndex(rows[0]->findData(QStringLiteral("codex")));
    // Qt sends activated when a user picks an entry and not when code sets the index, so the test
    // emits it after setting the index.
    emit rows[0]->activated(rows[0]->currentIndex());
    QTest::mouseClick(visibleChildren<QToolButton>(page, "removeProject")[1], Qt::LeftButton);
    EXPECT_EQ(context.actions->recorded(), (std::vector<std::string>{"setDefaultAgent", "removeProject"}));

    // The workspace that does not exist yet is made, with its guide, before it is shown.
    QTest::mouseClick(UITest::child<QPushButton>(page, "showWorkspace"), Qt::LeftButton);
    // Waits up to 60 seconds for the folder to be revealed and goes on as soon as it is. The guide
    // is looked for right after that, so it must have been written by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !context.revealer.revealed.empty(); }, 60'000));
    EXPECT_EQ(context.revealer.revealed.front(), workspace);
    EXPECT_TRUE(std::filesystem::exists(workspace / "CLAUDE.md"));
    UITest::saveArtifact(UITest::grab(page), "projects-settings");
}

TEST(ScreenSettings, AClientHasNoUnattendedDesktopAndMissingRightsOfferCheckAgain)
{
    UITest::FakeUIContext context;
    // The role is Client and the screen right is granted. The right to control is left at its
    // default, so one row shows "granted" and the other what is missing.
    context.mirror.apply({ModelField::Mode, ModelField::ScreenPermission}, [](ModelState& state) {
        state.mode = Ambrel::Host::ExecutionMode(MacRole::Client, Ambrel::Host::ClientExecutionMode::Local);
        state.screenPermission = true;
    });
    ScreenSettings page(context);
    page.show();
    EXPECT_EQ(count(context.actions->recorded(), "refreshPermissions"), 1);
    EXPECT_FALSE(UITest::child<QWidget>(page, "unattendedDesktop")->isVisibleTo(&page));
    auto* screen = UITest::child<PermissionRow>(page, "screenRecording");
    auto* control = UITest::child<PermissionRow>(page, "accessibility");
    EXPECT_TRUE(UITest::child<QLabel>(*screen, "granted")->isVisibleTo(screen));
    EXPECT_FALSE(UITest::child<QPushButton>(*screen, "checkAgain")->isVisibleTo(screen));
    EXPECT_EQ(UITest::child<WrapLabel>(*control, "missing")->text(), "Needs the XTEST extension of this display.");
    // The row that lacks its right offers the check. It records the same action as showing the
    // page did, so the count becomes 2.
    QTest::mouseClick(UITest::child<QPushButton>(*control, "checkAgain"), Qt::LeftButton);
    EXPECT_EQ(count(context.actions->recorded(), "refreshPermissions"), 2);
}

TEST(ScreenSettings, OnAProxyTheSwitchWritesTheSettingAndShowsTheDisplaysAnswer)
{
    // Declared before the display and the rig, so it is destroyed after them and the display's
    // strand does not outlive its threads.
    boost::asio::thread_pool displayThread{1};
    const auto display = std::make_shared<FakeRemoteDisplay>(displayThread.get_executor());
    UITest::ModelBridgeRig rig(
        MacRole::Proxy, [&](Ambrel::App::AppModelServices& services) { services.remoteDisplay = display; });
    Ambrel::App::AppModel* model = rig.fixture.model.get();
    // As the program wires it: a saved change of the host reaches the model.
    rig.onMain([&] { rig.fixture.harness.store.onChange = [model] { model->hostConfigDidChange(); }; });
    // Supplies the windows, notifier, preferences and other services of the context. The mirror
    // and the actions are real ones, joined to the rig's model, so the switch reaches the display
    // instead of a log.
    UITest::FakeUIContext fake;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    ModelActions actions(rig.fixture.model);
    UIContext context{mirror, actions, fake.windows, fake.notifier, fake.worker, fake.preferences, fake.browser,
        fake.revealer, [&] { return fake.now; }};
    feed.attach();
    // Follows the path of a change: the model's main thread, the display's strand, the main thread
    // again for the answer, and then the delivery to the mirror. The empty tasks give work queued
    // before them its turn.
    const auto settle = [&] {
        rig.onMain([] {});
        rig.onStrand(display->strand(), [] {});
        rig.onMain([] {});
        rig.deliver();
    };
    settle();

    ScreenSettings page(context);
    page.show();
    auto* toggle = UITest::child<DesignToggle>(page, "managedRemoteDisplay");
    ASSERT_TRUE(toggle->isVisibleTo(&page));
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(UITest::child<WrapLabel>(page, "remoteDisplayStatus")->text(),
        "Uses your existing display when it is available.");

    QTest::mouseClick(toggle->findChild<ToggleSwitch*>(), Qt::LeftButton);
    // One round may not be enough, so settle is repeated until the mirror holds the text that
    // setEnabled writes for off. The page had a different text before, so this cannot pass before
    // the display has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        settle();
        return mirror.state().remoteDisplayStatus == "Automatic remote display is off.";
    }, 60'000));
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(UITest::child<WrapLabel>(page, "remoteDisplayStatus")->text(), "Automatic remote display is off.");
    // Reads the file itself, which proves that the choice was saved and does not just live in the
    // model.
    const auto stored = nlohmann::json::parse(TestSupport::readFile(rig.folder.path() / "host.json"));
    EXPECT_EQ(stored.at("managedRemoteDisplay"), false);
    page.resize(560, 600);
    UITest::saveArtifact(UITest::grab(page), "screen-settings-proxy");
    // Ends the feed while the mirror, the actions and the rig it works with still exist.
    feed.detach();
}

TEST(UsageSettings, RefreshesWhenShownAndTheSwitchWritesTheConsent)
{
    UITest::FakeUIContext context;
    context.mirror.apply({ModelField::Host, ModelField::Usage}, [](ModelState& state) {
        // The consent starts out off, so the click further down turns it on.
        state.host.showClaudePlanUsage = false;
        AmbrelProtocol::PlanUsage claude;
        claude.agentId = "claude";
        claude.agentName = "Claude Code";
        claude.note = "Turn it on in Ambrel on the Mac \u2192 Settings \u2192 Usage";
        state.usage.plans = {claude};
    });
    UsageSettings page(context);
    page.resize(700, 500);
    page.show();
    EXPECT_EQ(count(context.actions->recorded(), "refreshUsage"), 1);
    auto* toggle = UITest::child<DesignToggle>(page, "showClaudePlanUsage");
    EXPECT_FALSE(toggle->isOn());
    QTest::mouseClick(toggle->findChild<ToggleSwitch*>(), Qt::LeftButton);
    QTest::mouseClick(UITest::child<QPushButton>(page, "refreshUsage"), Qt::LeftButton);
    // The exact list also shows that the switch does not start a refresh by itself: the first
    // refresh is from showing the page and the last from the button.
    EXPECT_EQ(context.actions->recorded(),
        (std::vector<std::string>{"refreshUsage", "setShowClaudePlanUsage", "refreshUsage"}));
    // Looks through the labels of the whole page, since the note sits in a row made from the plan.
    // The text has to match in full, arrows included.
    bool noteShown = false;
    for (auto* label : page.findChildren<QLabel*>())
        noteShown = noteShown || label->text() == QString::fromUtf8("Turn it on in Ambrel on the Mac \u2192 Settings \u2192 Usage");
    EXPECT_TRUE(noteShown);
    UITest::saveArtifact(UITest::grab(page), "usage-settings");
}
