// An open session's settings row: which controls each side shows for a summary, and how a
// choice reaches the session (through a fake port) and what it leaves in the user defaults.
#include "Ambrel/UIModels/Chat/SessionSettingsChanges.hpp"
#include "Ambrel/UIModels/Chat/SessionSettingsViewModel.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace SessionSettingsViewModelTests {

using AmbrelProtocol::OptionChoice;
using AmbrelProtocol::SessionSetting;
using AmbrelProtocol::SessionSummary;

namespace {

// The title is the same for all settings, so the labels and rows expected below have to come from
// the value and the options.
SessionSetting setting(std::string id, std::optional<std::string> category, std::string value,
    std::vector<OptionChoice> options)
{
    return SessionSetting{std::move(id), "Title", std::move(category), std::move(value), std::move(options)};
}

// The value must be the id of an option for the button to show that option's name: "ask" reads as
// "Ask".
const SessionSetting modeSetting
    = setting("mode", "mode", "ask", {{"ask", "Ask", std::nullopt}, {"auto", "Auto", std::nullopt}});
// Only Sonnet has a description, so one list shows both how a row looks with a detail and how it
// looks without.
const SessionSetting modelSetting
    = setting("model", "model", "sonnet", {{"sonnet", "Sonnet", "Balanced"}, {"opus", "Opus", std::nullopt}});
// The value "default" stands next to a real "medium" option. That combination triggers the
// normalising: the default is shown as Medium and loses its own row.
const SessionSetting effortSetting = setting("effort", "thought_level", "default",
    {{"default", "Default", std::nullopt}, {"medium", "Medium", std::nullopt}, {"high", "High", std::nullopt}});
// It has no options, because the toggle reads nothing but the value.
const SessionSetting fastOn = setting("fast", "model_config", "on", {});

// Passing no settings at all is what makes the view model turn to the older lists of modes and
// models.
SessionSummary summary(std::optional<std::vector<SessionSetting>> settings)
{
    SessionSummary made;
    made.id = "s1";
    made.agentId = "claude";
    made.settings = std::move(settings);
    return made;
}

// Adds " *" to a checked row, so one comparison covers the texts, their order and the check mark.
std::vector<std::string> rowTexts(const SettingMenuButtonModel& button)
{
    std::vector<std::string> texts;
    for (const auto& row : button.rows)
        texts.push_back(row.text + (row.checked ? " *" : ""));
    return texts;
}

} // namespace

TEST(SessionSettingsViewModel, PrefersSettingsToTheFallbackLists)
{
    SessionSummary plain = summary(std::nullopt);
    // With neither settings, lists nor context, both sides must equal a default view model, so
    // nothing is drawn.
    EXPECT_EQ(SessionSettingsViewModel::make(plain, SettingsSide::Leading), SessionSettingsViewModel{});
    EXPECT_EQ(SessionSettingsViewModel::make(plain, SettingsSide::Trailing), SessionSettingsViewModel{});
    // The context gauge does not depend on settings: it appears on the trailing side even when
    // there is no menu beside it.
    plain.context = AmbrelProtocol::ContextUsage{10, 100, {}};
    const auto gaugeOnly = SessionSettingsViewModel::make(plain, SettingsSide::Trailing);
    EXPECT_TRUE(gaugeOnly.context);
    EXPECT_FALSE(gaugeOnly.modelMenu || gaugeOnly.fallbackModel || gaugeOnly.effort || gaugeOnly.fast);

    SessionSummary both = summary(std::vector{modeSetting, modelSetting, effortSetting});
    // Both lists are filled with entries that appear in no setting. If the fallback were used by
    // mistake, fallbackMode or fallbackModel would be set and the checks below would fail.
    both.modes = {{"plan", "Plan", std::nullopt}};
    both.models = {{"old", "Old", std::nullopt}};
    const auto leading = SessionSettingsViewModel::make(both, SettingsSide::Leading);
    ASSERT_TRUE(leading.mode);
    EXPECT_EQ(leading.mode->icon, "hand.raised");
    EXPECT_EQ(leading.mode->label, "Ask");
    EXPECT_FALSE(leading.fallbackMode);
    const auto trailing = SessionSettingsViewModel::make(both, SettingsSide::Trailing);
    ASSERT_TRUE(trailing.modelMenu);
    // The menu keeps the effort setting as received, with the value "default", and only the
    // displayed text is normalised to "Medium".
    EXPECT_EQ(trailing.modelMenu->effort, effortSetting);
    EXPECT_EQ(trailing.modelMenu->menu.effortText, "Medium");
    EXPECT_FALSE(trailing.fallbackModel);
    EXPECT_FALSE(trailing.effort) << "the effort lives in the model menu";
}

TEST(SessionSettingsViewModel, FallsBackToModesAndModelsLists)
{
    SessionSummary listed = summary(std::nullopt);
    listed.modes = {{"plan", "Plan", std::nullopt}, {"edit", "Edit", std::nullopt}};
    listed.models = {{"m1", "Model One", std::nullopt}};
    listed.modelId = "m1";
    // An absent mode id and one that names no listed mode are treated alike: the menu still
    // appears and falls back to the generic label "Mode".
    for (const std::optional<std::string>& modeId :
        {std::optional<std::string>(), std::optional<std::string>("gone")}) {
        listed.modeId = modeId;
        const auto leading = SessionSettingsViewModel::make(listed, SettingsSide::Leading);
        ASSERT_TRUE(leading.fallbackMode);
        EXPECT_EQ(leading.fallbackMode->menu.label, "Mode");
        // The method travels with the menu, because a choice from a fallback list is sent with its
        // own call and not as a config option.
        EXPECT_EQ(leading.fallbackMode->method, SessionOptionMethod::SetMode);
    }
    listed.modeId = "edit";
    EXPECT_EQ(SessionSettingsViewModel::make(listed, SettingsSide::Leading).fallbackMode->menu.label, "Edit");
    const auto trailing = SessionSettingsViewModel::make(listed, SettingsSide::Trailing);
    ASSERT_TRUE(trailing.fallbackModel);
    EXPECT_EQ(trailing.fallbackModel->menu.label, "Model One");
    EXPECT_EQ(trailing.fallbackModel->method, SessionOptionMethod::SetModel);
}

TEST(SessionSettingsViewModel, ShowsALoneEffortAsItsOwnNormalisedMenu)
{
    // There is no model setting here, so the effort has no model menu to live in and gets a button
    // of its own.
    const auto trailing = SessionSettingsViewModel::make(summary(std::vector{effortSetting}), SettingsSide::Trailing);
    ASSERT_TRUE(trailing.effort);
    EXPECT_EQ(trailing.effort->icon, std::nullopt);
    EXPECT_EQ(trailing.effort->label, "Medium");
    // Three options become two rows: "default" is dropped, and the check mark moves to Medium,
    // which stands in for it.
    EXPECT_EQ(rowTexts(*trailing.effort), (std::vector<std::string>{"Medium *", "High"}));

    // Without a medium option there is nothing to stand in for the default, so its row is kept and
    // stays checked.
    const SessionSetting noMedium = setting(
        "effort", "thought_level", "default", {{"default", "Default", std::nullopt}, {"high", "High", std::nullopt}});
    const auto kept = SessionSettingsViewModel::make(summary(std::vector{noMedium}), SettingsSide::Trailing);
    EXPECT_EQ(rowTexts(*kept.effort), (std::vector<std::string>{"Default *", "High"}));
}

TEST(SessionSettingsViewModel, PickerRowsShowModelDetailsOnly)
{
    // The description is appended to the name for a model setting only, and an option without one
    // shows its bare name.
    EXPECT_EQ(rowTexts(SettingMenuButtonModel::make(modelSetting, std::nullopt)),
        (std::vector<std::string>{"Sonnet  \u00b7  Balanced *", "Opus"}));
    // The category is "mode", so "Asks first" must not show up in the row. The value "x" matches
    // no option, which leaves the only row unchecked.
    const SessionSetting detailed = setting("mode", "mode", "x", {{"ask", "Ask", "Asks first"}});
    const auto button = SettingMenuButtonModel::make(detailed, "hand.raised");
    EXPECT_EQ(rowTexts(button), (std::vector<std::string>{"Ask"}));
    EXPECT_EQ(button.label, "x") << "a value naming no option reads as itself";
}

TEST(SessionSettingsViewModel, FastToggleFollowsTheFirstFastSetting)
{
    // This one has no category, so it can be recognised only by its id.
    const SessionSetting fastOff = setting("fast", std::nullopt, "off", {});
    const SessionSetting fastOdd = setting("fast", "model_config", "maybe", {});
    struct Case {
        std::vector<SessionSetting> settings;
        bool on;
        std::string symbol;
        std::optional<std::string> text;
        std::string next;
    };
    // The first of two fast settings decides, whatever the second one says. Only "on" counts as
    // on: "maybe" shows the toggle as off, and the next click would send "on".
    const Case cases[] = {
        {{fastOn, fastOff}, true, "bolt.fill", "Fast", "off"},
        {{fastOff, fastOn}, false, "bolt", std::nullopt, "on"},
        {{fastOdd}, false, "bolt", std::nullopt, "on"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.settings.front().value);
        const auto fast = SessionSettingsViewModel::make(summary(testCase.settings), SettingsSide::Trailing).fast;
        ASSERT_TRUE(fast);
        EXPECT_EQ(fast->on, testCase.on);
        EXPECT_EQ(fast->symbol, testCase.symbol);
        EXPECT_EQ(fast->text, testCase.text);
        EXPECT_EQ(fast->nextValue, testCase.next);
        // The colour follows the same flag as the symbol and the text, so the three cannot
        // disagree.
        EXPECT_EQ(fast->ink, testCase.on ? Palette::orange : Palette::secondary);
    }
}

namespace {

// Keeps each request with its completion, for the test to finish.
class FakeSettingsPort : public SessionSettingsPort {
public:
    // Both kinds of request are stored in this one form, so a test can check their order and
    // finish them in any order it likes.
    struct Call {
        std::string sessionId;
        bool remote;
        std::string name;
        std::string value;
        Done done;
    };
    void setConfigOption(const std::string& sessionId, bool remote, const std::string& configId,
        const std::string& value, Done done) override
    {
        // The completion is kept and not called, which leaves the change pending. This lets a test
        // look at the defaults before the answer arrives.
        calls.push_back({sessionId, remote, configId, value, std::move(done)});
    }
    void setOption(const std::string& sessionId, bool remote, SessionOptionMethod method, const std::string& value,
        Done done) override
    {
        // Stores the method as text in the name field, where a config option has its id.
        calls.push_back({sessionId, remote, method == SessionOptionMethod::SetMode ? "setMode" : "setModel", value,
            std::move(done)});
    }
    std::vector<Call> calls;
};

// Member order matters: the folder must exist before the defaults file inside it is opened, and
// the changes object comes last because it is given the port and the defaults, and its callback
// writes to errors. Destruction runs the other way round, so nothing it uses goes away first.
struct ChangesRig {
    ChangesRig()
        : defaults(folder.path() / "defaults.json")
        , changes(port, defaults, [this](const std::string& text) { errors.push_back(text); })
    {
    }
    // A missing key comes back as a JSON null, so is_null() in the tests means that nothing was
    // ever stored under the key.
    nlohmann::json stored(const std::string& key) const { return defaults.value(key).value_or(nlohmann::json()); }

    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults;
    FakeSettingsPort port;
    std::vector<std::string> errors;
    SessionSettingsChanges changes;
};

// The two ids differ on purpose: the stored keys must contain "mac-1", the device id, and not
// "pair-1", the id of the pairing.
AmbrelClient::Pairing proxyPairing()
{
    AmbrelClient::Pairing pairing;
    pairing.id = "pair-1";
    pairing.macDeviceId = "mac-1";
    return pairing;
}

} // namespace

TEST(SessionSettingsChanges, RemembersARemoteChangeUnderTheProxyScope)
{
    ChangesRig rig;
    const auto fast = SessionSettingsViewModel::make(summary(std::vector{fastOn}), SettingsSide::Trailing).fast;
    // The session is remote but has no pairing, so the scope becomes "proxy.none". The id and
    // value come from the view model, which ties the toggle's next value to what is sent.
    rig.changes.applySetting({"s1", "claude", true, std::nullopt}, fast->settingId, fast->nextValue);
    ASSERT_EQ(rig.port.calls.size(), 1u);
    EXPECT_TRUE(rig.port.calls[0].remote);
    EXPECT_EQ(rig.port.calls[0].name, "fast");
    EXPECT_EQ(rig.port.calls[0].value, "off");
    EXPECT_TRUE(rig.stored("AgentSettingsMemory").is_null()) << "nothing before the Proxy answers";
    // An empty answer counts as success, and only now may the choice be stored.
    rig.port.calls[0].done({});
    EXPECT_EQ(rig.stored("AgentSettingsMemory"), nlohmann::json({{"proxy.none.claude", {{"fast", "off"}}}}));
    EXPECT_EQ(rig.stored("LastSelectedAgent.proxy.none"), "claude");

    rig.changes.applySetting({"s1", "claude", true, proxyPairing()}, "model", "opus");
    rig.port.calls[1].done({});
    // With a pairing the scope is "proxy.mac-1", an entry of its own, so what was chosen on one
    // Proxy is kept apart from another's.
    EXPECT_EQ(rig.stored("AgentSettingsMemory")["proxy.mac-1.claude"], nlohmann::json({{"model", "opus"}}));
    EXPECT_EQ(rig.stored("LastSelectedAgent.proxy.mac-1"), "claude");
    EXPECT_TRUE(rig.errors.empty());
}

TEST(SessionSettingsChanges, ARefusedChangeReportsTheSentenceAndRemembersNothing)
{
    ChangesRig rig;
    // Stores an earlier choice first, so the test can show that a refusal leaves the old value in
    // place and does not merely avoid writing a new one.
    Ambrel::Store::rememberAgentSetting(rig.defaults, "claude", "model", "sonnet");
    rig.changes.applySetting({"s1", "claude", false, std::nullopt}, "model", "opus");
    // The sentence in the answer marks the change as refused and is passed on to the error
    // callback word for word.
    rig.port.calls[0].done({false, "VM tool permissions are fixed by Proxy."});
    EXPECT_EQ(rig.errors, std::vector<std::string>{"VM tool permissions are fixed by Proxy."});
    EXPECT_EQ(rig.stored("AgentSettingsMemory"), nlohmann::json({{"claude", {{"model", "sonnet"}}}}));
    // The last selected agent is written only together with an accepted change, so it is still
    // missing here.
    EXPECT_TRUE(rig.stored("LastSelectedAgent.local").is_null());
}

TEST(SessionSettingsChanges, ALocalSessionThatIsNotLoadedOnlyRemembers)
{
    ChangesRig rig;
    // A pairing is given, but the session is not remote. The remote flag decides the scope, so the
    // setting is stored under plain "claude" without a proxy prefix, and the last agent under
    // "local".
    rig.changes.applySetting({"s1", "claude", false, proxyPairing()}, "effort", "high");
    EXPECT_FALSE(rig.port.calls[0].remote);
    // True without a sentence is the answer for a session that is not loaded. For a setting this
    // is no error, since the value can still be remembered for the agent.
    rig.port.calls[0].done({true, std::nullopt});
    EXPECT_TRUE(rig.errors.empty());
    EXPECT_EQ(rig.stored("AgentSettingsMemory"), nlohmann::json({{"claude", {{"effort", "high"}}}}));
    EXPECT_EQ(rig.stored("LastSelectedAgent.local"), "claude");
}

TEST(SessionSettingsChanges, FallbackChoicesRememberNothingAndReportAMissingSession)
{
    ChangesRig rig;
    // Three choices are pending at once, and each gets a different answer below: session missing,
    // success and refusal.
    rig.changes.applyFallbackChoice({"s1", "claude", false, std::nullopt}, SessionOptionMethod::SetMode, "plan");
    rig.changes.applyFallbackChoice({"s1", "claude", true, std::nullopt}, SessionOptionMethod::SetModel, "m2");
    rig.changes.applyFallbackChoice({"s1", "claude", true, std::nullopt}, SessionOptionMethod::SetModel, "m3");
    ASSERT_EQ(rig.port.calls.size(), 3u);
    EXPECT_EQ(rig.port.calls[0].name, "setMode");
    EXPECT_EQ(rig.port.calls[1].name, "setModel");
    // The same answer that is silent for a setting is an error here: a fallback choice is not
    // remembered, so without a session it would be lost unnoticed.
    rig.port.calls[0].done({true, std::nullopt});
    // Success reports nothing, which is why only two errors are expected for three answers.
    rig.port.calls[1].done({});
    rig.port.calls[2].done({false, "Proxy is not connected. Local execution is disabled."});
    EXPECT_EQ(rig.errors, (std::vector<std::string>{"Session is no longer available.",
                              "Proxy is not connected. Local execution is disabled."}));
    // Even the accepted setModel leaves no trace in the defaults, neither as a setting nor as the
    // last selected agent.
    EXPECT_TRUE(rig.stored("AgentSettingsMemory").is_null());
    EXPECT_TRUE(rig.stored("LastSelectedAgent.proxy.none").is_null());
}

} // namespace SessionSettingsViewModelTests
