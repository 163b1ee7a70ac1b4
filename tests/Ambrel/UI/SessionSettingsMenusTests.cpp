// The settings controls beside the composer, offscreen: the model menu's panels, the context
// ring, an open session's settings row over a fake port, and the settings of a session not yet
// made.
#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/UI/Chat/ContextGauge.hpp"
#include "Ambrel/UI/Chat/ModelSettingsMenu.hpp"
#include "Ambrel/UI/Chat/PendingSettingsMenus.hpp"
#include "Ambrel/UI/Chat/SessionSettingsMenus.hpp"
#include "Ambrel/UI/Chat/SettingMenuButton.hpp"
#include "Ambrel/UI/Kit/ContextUsageRow.hpp"
#include "WidgetTestSupport.hpp"

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace SessionSettingsMenusTests {

using namespace Ambrel::UI;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::SessionSetting;

namespace {

// Opus is the current value. The choice x is there for the "More models" panel, as the main panel
// does not list it.
const SessionSetting modelSetting{"model", "Model", "model", "opus",
    {{"opus", "Opus", std::nullopt}, {"sonnet", "Sonnet", "Balanced"}, {"x", "X", std::nullopt}}};
// The value is "default", yet the menu test expects the label to read Medium and the effort panel
// to have no row for default.
const SessionSetting effortSetting{"thought_level", "Effort", "thought_level", "default",
    {{"default", "Default", std::nullopt}, {"medium", "Medium", std::nullopt}, {"high", "High", std::nullopt}}};
// Fast starts on, so the first press of its button is expected to ask for off.
const SessionSetting fastSetting {
    "fast", "Fast", "model_config", "on", {{"on", "On", std::nullopt}, {"off", "Off", std::nullopt}}};

// Model and effort rows share the same object name prefix, so the panel passed in decides which
// kind is found. A closed panel may be passed as null and gives null back.
QAbstractButton* choice(QWidget* panel, const std::string& id)
{
    return panel ? panel->findChild<QAbstractButton*>(QStringLiteral("modelChoice:") + QString::fromStdString(id))
                 : nullptr;
}

// Lets closed panels go. Only that: the offscreen platform has no window manager, and the
// activation events it sends when a nested panel closes would close every other panel.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(ModelSettingsMenu, OpensItsPanelsAndReportsPicks)
{
    std::vector<std::string> models;
    std::vector<std::string> efforts;
    QWidget window;
    auto* menu = new ModelSettingsMenu(&window);
    // Both callbacks are set before the first render, so a pick reported by rendering alone would
    // show up in these lists.
    menu->setOnModel([&](const std::string& id) { models.push_back(id); });
    menu->setOnEffort([&](const std::string& id) { efforts.push_back(id); });
    menu->render(ModelSettingsMenuViewModel::make("claude", modelSetting, effortSetting));
    window.resize(400, 60);
    window.show();
    EXPECT_EQ(UITest::child<QLabel>(*menu, "modelText")->text(), "Opus");
    EXPECT_EQ(UITest::child<QLabel>(*menu, "effortText")->text(), "Medium");
    EXPECT_TRUE(efforts.empty()) << "showing the menu changes no setting";

    QTest::mouseClick(menu, Qt::LeftButton);
    PopoverFrame* main = menu->mainPanel();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->width(), ModelSettingsMenu::mainWidth);
    ASSERT_NE(choice(main, "opus"), nullptr);
    EXPECT_EQ(choice(main, "opus")->accessibleName(), "Opus, selected");
    EXPECT_EQ(choice(main, "x"), nullptr) << "x waits under More models";
    UITest::saveArtifact(main->grab().toImage(), "model-settings-menu");

    // An effort pick keeps the model list open.
    QTest::mouseClick(UITest::child<QAbstractButton>(*main, "effortRow"), Qt::LeftButton);
    ASSERT_NE(menu->effortPanel(), nullptr);
    EXPECT_EQ(menu->effortPanel()->width(), ModelSettingsMenu::effortWidth);
    EXPECT_EQ(choice(menu->effortPanel(), "default"), nullptr);
    // Efforts and models are gathered in separate lists, so a pick that went to the wrong callback
    // or was reported twice would fail the comparisons below.
    QTest::mouseClick(choice(menu->effortPanel(), "high"), Qt::LeftButton);
    settle();
    EXPECT_EQ(efforts, std::vector<std::string>{"high"});
    EXPECT_EQ(menu->effortPanel(), nullptr);
    ASSERT_NE(menu->mainPanel(), nullptr);

    // A model from "More models" closes both panels.
    menu->toggleMore();
    ASSERT_NE(menu->morePanel(), nullptr);
    EXPECT_EQ(menu->morePanel()->width(), ModelSettingsMenu::moreWidth);
    QTest::mouseClick(choice(menu->morePanel(), "x"), Qt::LeftButton);
    settle();
    EXPECT_EQ(models, std::vector<std::string>{"x"});
    EXPECT_EQ(menu->morePanel(), nullptr);
    EXPECT_EQ(menu->mainPanel(), nullptr);
}

TEST(ModelSettingsMenu, FollowsNewSettingsWhileOpenAndClosesOnEscape)
{
    QWidget window;
    auto* menu = new ModelSettingsMenu(&window);
    menu->render(ModelSettingsMenuViewModel::make("claude", modelSetting, std::nullopt));
    window.show();
    QTest::mouseClick(menu, Qt::LeftButton);
    ASSERT_NE(menu->mainPanel(), nullptr);
    // The sonnet row takes the focus before the settings change, so the second render has a focus
    // to carry over to the row that replaces it.
    choice(menu->mainPanel(), "sonnet")->setFocus();

    SessionSetting changed = modelSetting;
    changed.value = "sonnet";
    // This render happens while the panel is open. Flushing the deletions afterwards lets replaced
    // rows go, so that the lookups by object name below find the current ones.
    menu->render(ModelSettingsMenuViewModel::make("claude", changed, std::nullopt));
    settle();
    EXPECT_EQ(UITest::child<QLabel>(*menu, "modelText")->text(), "Sonnet");
    EXPECT_EQ(choice(menu->mainPanel(), "sonnet")->accessibleName(), "Sonnet, selected");
    EXPECT_EQ(menu->mainPanel()->focusWidget(), choice(menu->mainPanel(), "sonnet"))
        << "the keyboard stays on the choice it was on while the rows are replaced";

    // The key goes to the focused row when there is one, as a real key press would, and to the
    // panel otherwise. Either way the panel has to close.
    QTest::keyClick(
        menu->mainPanel()->focusWidget() ? menu->mainPanel()->focusWidget() : menu->mainPanel(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(menu->mainPanel(), nullptr);
    QTest::mouseClick(menu, Qt::LeftButton);
    EXPECT_NE(menu->mainPanel(), nullptr) << "the button opens it again";
}

TEST(ContextGauge, PaintsTheArcInItsToneAndOpensTheUsageRow)
{
    // Both coordinates come from the width: for a gauge 28 wide the sampled point is (14, 7). A
    // change to the ring's size or place in the widget has to be followed here.
    const auto top = [](ContextGauge& gauge) {
        // The ring's top, where every arc starts.
        return UITest::pixel(UITest::grab(gauge), QPoint(gauge.width() / 2, (gauge.width() - 14) / 2));
    };
    QWidget window;
    auto* gauge = new ContextGauge(&window);
    window.show();
    // 171 of 200 is 85.5 percent, which is expected to paint in the red tone.
    gauge->render(ContextGaugeViewModel::make({171, 200, {}}));
    EXPECT_EQ(top(*gauge), std::make_tuple(217, 59, 59));
    UITest::saveArtifact(UITest::grab(*gauge), "context-gauge-danger");
    // A limit of zero must not lead to a division by zero: the share reads 0% and the ring still
    // has something painted at its top.
    gauge->render(ContextGaugeViewModel::make({0, 0, {}}));
    EXPECT_EQ(top(*gauge), std::make_tuple(107, 107, 101)) << "an empty window still shows a stub";
    EXPECT_EQ(gauge->toolTip(), "Context 0 / 0 (0%)");

    // 1500 of 200000 is 0.75 percent and reads 1%, so a small share is not cut down to 0. The
    // counts are given in thousands with one decimal, hence "1.5k" and "200.0k".
    gauge->render(ContextGaugeViewModel::make({1500, 200000, {}}));
    QTest::mouseClick(gauge, Qt::LeftButton);
    ASSERT_NE(gauge->panel(), nullptr);
    auto* row = gauge->panel()->findChild<ContextUsageRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->width(), ContextGauge::rowWidth);
    EXPECT_EQ(UITest::child<QLabel>(*row, "counts")->text(), "1.5k / 200.0k (1%)");
}

namespace {

// Stands in for the session side. Each request is noted as a line of text and its callback is kept
// unanswered, so a test decides when and how the request ends. Both methods add to both lists, so
// calls[i] and pending[i] belong to the same request.
class RecordingPort : public SessionSettingsPort {
public:
    // The session id is not recorded. A remote change of the option "fast" to "off" becomes
    // "remote fast=off".
    void setConfigOption(const std::string&, bool remote, const std::string& configId, const std::string& value,
        Done done) override
    {
        calls.push_back((remote ? "remote " : "local ") + configId + "=" + value);
        pending.push_back(std::move(done));
    }
    // SetMode is written as "mode=" and any other method as "model=". A config option whose id is
    // "mode" gives the same text through the method above.
    void setOption(const std::string&, bool remote, SessionOptionMethod method, const std::string& value,
        Done done) override
    {
        // The first piece has to be a std::string, because two plain character pointers cannot be
        // added. In setConfigOption the id already is one.
        calls.push_back(std::string(remote ? "remote " : "local ")
            + (method == SessionOptionMethod::SetMode ? "mode=" : "model=") + value);
        pending.push_back(std::move(done));
    }
    std::vector<std::string> calls;
    std::vector<Done> pending;
};

// Passing no settings at all differs from passing an empty list: it makes a session that has
// reported none, which the fallback mode test relies on. Context usage and modes are added by the
// tests that need them.
AmbrelProtocol::SessionSummary session(std::optional<std::vector<SessionSetting>> settings)
{
    AmbrelProtocol::SessionSummary summary;
    summary.id = "s1";
    summary.agentId = "claude";
    summary.settings = std::move(settings);
    return summary;
}

// The whole text has to match. A miss is recorded as a test failure and gives null.
QAction* menuAction(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    ADD_FAILURE() << "no action " << text.toStdString();
    return nullptr;
}

} // namespace

TEST(SessionSettingsMenus, SendsEachChoiceAndReportsRefusals)
{
    UITest::FakeUIContext context;
    // A client that runs through a Proxy makes the menus mark their requests as remote. The
    // leading side test leaves the mirror's mode alone and gets local ones.
    context.mirror.apply({ModelField::Mode}, [](ModelState& state) {
        state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Proxy);
    });
    RecordingPort port;
    std::vector<std::string> errors;
    QWidget window;
    // The window owns the menus and is declared last, so it is destroyed first and takes them
    // along while the context, the port and the error list they refer to still exist.
    auto* trailing = new SessionSettingsMenus(context, SettingsSide::Trailing, port, context.defaults,
        [&](const std::string& text) { errors.push_back(text); }, &window);
    auto summary = session(std::vector{modelSetting, effortSetting, fastSetting});
    // The gauge checked below needs a usage to show, and session() does not set one.
    summary.context = AmbrelProtocol::ContextUsage{10, 100, {}};
    trailing->setSummary(summary);
    window.show();
    EXPECT_TRUE(trailing->modelMenu()->isVisible());
    // With a model setting present, the effort is chosen inside the model menu, so the separate
    // effort menu stays hidden.
    EXPECT_FALSE(trailing->effortMenu()->isVisible());
    EXPECT_TRUE(trailing->gauge()->isVisible());
    ASSERT_TRUE(trailing->fastButton()->isVisible());
    EXPECT_EQ(trailing->fastButton()->text(), "Fast");

    QTest::mouseClick(trailing->modelMenu(), Qt::LeftButton);
    QTest::mouseClick(choice(trailing->modelMenu()->mainPanel(), "sonnet"), Qt::LeftButton);
    trailing->modelMenu()->toggleMain();
    trailing->modelMenu()->toggleEffort();
    QTest::mouseClick(choice(trailing->modelMenu()->effortPanel(), "high"), Qt::LeftButton);
    QTest::mouseClick(trailing->fastButton(), Qt::LeftButton);
    // None of the three requests has been answered yet, so a choice does not wait for the one
    // before it.
    EXPECT_EQ(
        port.calls, (std::vector<std::string> {"remote model=sonnet", "remote thought_level=high", "remote fast=off"}));

    // The first pending callback belongs to the sonnet pick. A refusal that brings its own text is
    // passed to the error callback word for word.
    port.pending[0]({false, "Proxy is not connected. Local execution is disabled."});
    EXPECT_EQ(errors, std::vector<std::string>{"Proxy is not connected. Local execution is disabled."});
    EXPECT_EQ(trailing->modelMenu()->shown().modelText, "Opus") << "the summary decides what shows";
    UITest::saveArtifact(UITest::grab(*trailing), "session-settings-trailing");
}

TEST(SessionSettingsMenus, LeadingSideOffersTheModeOrItsFallback)
{
    UITest::FakeUIContext context;
    RecordingPort port;
    std::vector<std::string> errors;
    QWidget window;
    auto* leading = new SessionSettingsMenus(context, SettingsSide::Leading, port, context.defaults,
        [&](const std::string& text) { errors.push_back(text); }, &window);
    // No settings but a list of modes is the case the fallback menu is for: it offers the modes
    // straight from the summary.
    auto summary = session(std::nullopt);
    summary.modes = {{"plan", "Plan", std::nullopt}, {"edit", "Edit", std::nullopt}};
    leading->setSummary(summary);
    window.show();
    EXPECT_FALSE(leading->modeMenu()->isVisible());
    auto* fallback = leading->fallbackModeMenu();
    ASSERT_TRUE(fallback->isVisible());
    // The summary lists modes but the test sets no current one, so the button shows the plain word
    // instead of a mode's name.
    EXPECT_EQ(fallback->text(), "Mode");
    menuAction(*fallback->menu(), "Edit")->trigger();
    ASSERT_EQ(port.calls, std::vector<std::string>{"local mode=edit"});
    // This answer carries no text, so the menus report the failure in their own words, unlike the
    // refusal in the trailing test, which brought its own.
    port.pending[0]({true, std::nullopt});
    EXPECT_EQ(errors, std::vector<std::string>{"Session is no longer available."});

    // Once the session reports a mode setting, the regular menu takes over from the fallback,
    // although the summary still lists its modes.
    summary.settings = std::vector{SessionSetting{"mode", "Mode", "mode", "ask",
        {{"ask", "Ask", std::nullopt}, {"auto", "Auto", std::nullopt}}}};
    leading->setSummary(summary);
    EXPECT_FALSE(fallback->isVisible());
    ASSERT_TRUE(leading->modeMenu()->isVisible());
    EXPECT_EQ(leading->modeMenu()->text(), "Ask");
    menuAction(*leading->modeMenu()->menu(), "Auto")->trigger();
    // The edit request from the fallback is still the first entry, so the last one is compared
    // here.
    EXPECT_EQ(port.calls.back(), "local mode=auto");
    // The pick is sent but the summary still says "ask", so the check mark does not move ahead of
    // the session.
    EXPECT_TRUE(menuAction(*leading->modeMenu()->menu(), "Ask")->isChecked()) << "until the session says otherwise";
}

namespace {

// Settings menus for a session that does not exist yet, on a client that runs locally. The context
// is declared before the window, so it outlives the menus the window owns.
struct PendingRig {
    PendingRig()
    {
        context.mirror.apply({ModelField::Mode}, [](ModelState& state) {
            state.mode = ExecutionMode(MacRole::Client, ClientExecutionMode::Local);
        });
    }
    // Can be called once for each side, and both sets of menus then share the window. They need
    // their own show() because a child added to a window that is already visible stays hidden. The
    // returned reference is good for as long as the rig lives.
    PendingSettingsMenus& make(SettingsSide side)
    {
        auto* menus = new PendingSettingsMenus(context, context.defaults, side, &window);
        menus->setAgentId("claude");
        menus->show();
        window.show();
        return *menus;
    }
    UITest::FakeUIContext context;
    QWidget window;
};

} // namespace

TEST(PendingSettingsMenus, OffersToLoadModelsWhileNoneAreKnown)
{
    PendingRig rig;
    auto& trailing = rig.make(SettingsSide::Trailing);
    EXPECT_TRUE(rig.context.actions->recorded().empty()) << "an agent that is not ready loads nothing by itself";
    ASSERT_TRUE(trailing.loadButton()->isVisible());
    EXPECT_EQ(trailing.loadButton()->text(), "Load models");
    EXPECT_EQ(trailing.loadButton()->toolTip(), "Load model options from the selected provider before chatting.");
    EXPECT_FALSE(trailing.modelMenu()->isVisible());

    // Errors are kept by agent id. One for the selected agent replaces the button's usual tooltip,
    // so the button explains why loading is offered again.
    rig.context.mirror.apply({ModelField::PendingAgentSettingsErrors}, [](ModelState& state) {
        state.pendingAgentSettingsErrors
            = {{"claude", "Model discovery timed out. Check the provider sign-in and try again."}};
    });
    EXPECT_EQ(trailing.loadButton()->toolTip(), "Model discovery timed out. Check the provider sign-in and try again.");
    QTest::mouseClick(trailing.loadButton(), Qt::LeftButton);
    // A press asks for a refresh, while the load that starts by itself in the next test is
    // recorded without that mark.
    EXPECT_EQ(rig.context.actions->recorded(), std::vector<std::string>{"load agent settings claude (refresh)"});

    // The press alone does not swap the button for the indicator. That follows from the mirror
    // listing the agent among those being loaded.
    rig.context.mirror.apply({ModelField::LoadingPendingAgentSettings},
        [](ModelState& state) { state.loadingPendingAgentSettings = {"claude"}; });
    EXPECT_FALSE(trailing.loadButton()->isVisible());
    ASSERT_TRUE(trailing.loadingIndicator()->isVisible());
    EXPECT_NE(trailing.loadingIndicator()->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(trailing.loadingIndicator()->findChild<QLabel*>()->text(), "Loading models\u2026");
    UITest::saveArtifact(UITest::grab(trailing), "pending-settings-loading");
}

TEST(PendingSettingsMenus, LoadsOnceTheAgentIsReadyAndRemembersPicks)
{
    PendingRig rig;
    auto& leading = rig.make(SettingsSide::Leading);
    auto& trailing = rig.make(SettingsSide::Trailing);
    // The agent's status and its settings arrive in one update, so the menus never see a ready
    // agent without the settings this test needs.
    rig.context.mirror.apply({ModelField::Agents, ModelField::LocalProviderInfo}, [](ModelState& state) {
        state.agents.statuses["claude"].state.kind = Ambrel::Agents::AgentStatus::Kind::Ready;
        AmbrelProtocol::HostInfo host;
        host.agentSettings = std::map<std::string, std::vector<SessionSetting>> {
            {"claude", {modelSetting, effortSetting, fastSetting}}};
        state.localProviderInfo = host;
    });
    EXPECT_EQ(rig.context.actions->recorded(), std::vector<std::string>{"load agent settings claude"})
        << "only the trailing side loads";
    // None of the three settings belongs on the leading side.
    EXPECT_TRUE(leading.rows().empty());
    ASSERT_TRUE(trailing.modelMenu()->isVisible());
    EXPECT_FALSE(trailing.loadButton()->isVisible());
    // Model and effort live in the model menu, so fast is the one setting left with a row of its
    // own.
    ASSERT_EQ(trailing.rows().size(), 1u);

    QTest::mouseClick(trailing.modelMenu(), Qt::LeftButton);
    QTest::mouseClick(choice(trailing.modelMenu()->mainPanel(), "sonnet"), Qt::LeftButton);
    // The pick shows at once. In an open session the label waits for the summary, but here there
    // is no session that could confirm it.
    EXPECT_EQ(trailing.modelMenu()->shown().modelText, "Sonnet");
    QTest::mouseClick(static_cast<QAbstractButton*>(trailing.rows()[0]), Qt::LeftButton);
    settle();
    EXPECT_EQ(static_cast<QToolButton*>(trailing.rows()[0])->text(), "") << "fast mode is off now";
    // The memory is kept by agent and holds just what was picked. The effort was not touched, so
    // it has no entry even though the settings include it.
    EXPECT_EQ(Ambrel::Store::loadAgentSettingsMemory(rig.context.defaults)["claude"],
        (std::map<std::string, std::string>{{"model", "sonnet"}, {"fast", "off"}}));
    EXPECT_FALSE(rig.context.defaults.value("LastSelectedAgent.local")) << "a pending pick names no agent";
    EXPECT_EQ(rig.context.actions->recorded().size(), 1u) << "nothing goes to a session";
}

} // namespace SessionSettingsMenusTests
