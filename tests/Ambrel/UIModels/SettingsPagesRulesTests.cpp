// The rules of the Account, Advanced and Proxy environment settings: what shows and what is
// allowed, from the model's values and what the user typed.
#include "Ambrel/UIModels/Kit/Avatars.hpp"
#include "Ambrel/UIModels/Settings/AccountSettingsViewModel.hpp"
#include "Ambrel/UIModels/Settings/AdvancedSettingsViewModel.hpp"
#include "Ambrel/UIModels/Settings/ProxyEnvironmentSectionsViewModel.hpp"

#include <gtest/gtest.h>

using namespace Ambrel::UI;
using Ambrel::App::AppModel;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelClient::ConnectionState;
using AmbrelProtocol::MacRole;

namespace {

// A missing display name and an empty one are different inputs to the models, so the name is
// passed on as an optional and not as plain text.
AppModel::Auth signedIn(std::optional<std::string> displayName, std::optional<std::string> avatar = std::nullopt)
{
    AmbrelClient::User user;
    user.id = "u-1";
    user.email = "night@example.com";
    user.displayName = std::move(displayName);
    user.avatar = std::move(avatar);
    return {AppModel::Auth::SignedIn{user}};
}

} // namespace

TEST(AccountSettingsViewModel, ShowsTheAccountOnlyWhenSignedInWithTheConnectionInItsColour)
{
    // While the sign-in is still being restored there is no account to show, just as after signing
    // out.
    for (const auto& auth : {AppModel::Auth{AppModel::Auth::Restoring{}}, AppModel::Auth{AppModel::Auth::SignedOut{}}})
        EXPECT_FALSE(AccountSettingsViewModel::make(auth, {}, "https://a").signedIn);
    EXPECT_EQ(AccountSettingsViewModel::make(signedIn(std::nullopt), {}, "").name, "No name set");
    // The placeholder stands in for a missing name alone. An empty text counts as a name, so it is
    // not replaced.
    EXPECT_EQ(AccountSettingsViewModel::make(signedIn(""), {}, "").name, "") << "an empty name is shown as it is";

    struct Case {
        ConnectionState state;
        std::string text;
        AdaptiveColor ink;
    };
    // A wait of 4.6 seconds reads "5s", so the fraction is not simply cut off, which would give
    // "4s". Being stopped with the reason "replaced" has its own text but shares the colour of
    // being offline.
    const Case cases[] = {
        {{ConnectionState::Connected{}}, "Online", Palette::success},
        {{ConnectionState::Connecting{}}, "Connecting…", Palette::orange},
        {{ConnectionState::Waiting{4.6}}, "Reconnecting (5s)", Palette::orange},
        {{ConnectionState::Disconnected{}}, "Offline", Palette::secondary},
        {{ConnectionState::Stopped{ConnectionState::replaced}}, "Signed in elsewhere", Palette::secondary},
    };
    for (const auto& [state, text, ink] : cases) {
        SCOPED_TRACE(text);
        const auto model = AccountSettingsViewModel::make(signedIn("Owl", "fox"), state, "https://relay.example");
        EXPECT_EQ(model.connectionText, text);
        EXPECT_EQ(model.connectionInk, ink);
        EXPECT_EQ(model.server, "https://relay.example");
    }
}

TEST(ProfileEditorViewModel, SavesOnlyANameWithMoreThanSpacesAndTabsAndOneSaveAtATime)
{
    struct Case {
        std::string typed;
        bool saving;
        bool enabled;
        std::string saved;
    };
    // Trimming takes spaces and tabs from both ends but leaves line breaks, so "\nOwl\n" is saved
    // unchanged. The last row has a good name and is disabled only because a save is already
    // running; the trimmed name does not depend on that.
    const Case cases[] = {
        {"Night Owl", false, true, "Night Owl"},
        {"  Night Owl \t", false, true, "Night Owl"},
        {"\nOwl\n", false, true, "\nOwl\n"},
        {" \t  ", false, false, ""},
        {"", false, false, ""},
        {"Night Owl", true, false, "Night Owl"},
    };
    for (const auto& [typed, saving, enabled, saved] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(ProfileEditorViewModel::make(typed, "fox", saving, std::nullopt, std::nullopt).saveEnabled, enabled);
        EXPECT_EQ(ProfileEditorViewModel::trimmedName(typed), saved);
    }
}

TEST(ProfileEditorViewModel, StartsFromTheAccountAndPreviewsThePickedStyleElseTheAccounts)
{
    const auto auth = signedIn(std::nullopt);
    const auto user = signedInUser(auth);
    const auto [name, avatar] = ProfileEditorViewModel::start(user);
    // The editor starts with an empty field when the account has no name. The text "No name set"
    // belongs to the account page and must not turn up here as something to edit.
    EXPECT_EQ(name, "");
    EXPECT_EQ(avatar, Avatars::styleFor(user).id) << "an account without an avatar starts on its derived style";

    // at() throws if there are fewer than three styles, so the test then fails instead of reading
    // past the end.
    const auto& third = Avatars::all().at(2);
    EXPECT_EQ(ProfileEditorViewModel::make("x", third.id, false, user, std::nullopt).preview, third);
    // An id that matches no style falls back to the style of the account, so the preview still has
    // something to draw.
    EXPECT_EQ(ProfileEditorViewModel::make("x", "no-such-style", false, user, std::nullopt).preview,
        Avatars::styleFor(user));
    EXPECT_EQ(ProfileEditorViewModel::make("x", third.id, false, user, "Can't reach the server.").error,
        "Can't reach the server.");
}

// Two separate rules are checked: the button compares the typed text with the address in use,
// while switchTarget decides whether the text can be used at all. An enabled button therefore does
// not mean there is a target.
TEST(AdvancedSettingsViewModel, SwitchesOnlyToChangedTextThatParsesWithAHost)
{
    struct Case {
        std::string typed;
        bool enabled;
        std::optional<std::string> target;
    };
    const std::string inUse = "http://127.0.0.1:8790";
    const Case cases[] = {
        {inUse, false, inUse},
        {inUse + "/", true, inUse + "/"},
        {"example.test", true, std::nullopt},
        {"https://relay.example.test", true, "https://relay.example.test"},
        {" https://relay.example.test", true, std::nullopt},
        {"http://192.0.2.1:8790", true, "http://192.0.2.1:8790"},
        {"file:///tmp", true, std::nullopt},
        {"ftp://relay.example.test", true, std::nullopt},
        {"hello world", true, std::nullopt},
        {"", true, std::nullopt},
    };
    const ExecutionMode local{MacRole::Client, ClientExecutionMode::Local};
    for (const auto& [typed, enabled, target] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(AdvancedSettingsViewModel::make(local, typed, inUse).switchEnabled, enabled);
        const auto url = AdvancedSettingsViewModel::switchTarget(typed);
        EXPECT_EQ(url ? std::optional<std::string>(std::string(url->buffer())) : std::nullopt, target);
    }

    using Environment = AdvancedSettingsViewModel::Environment;
    EXPECT_EQ(AdvancedSettingsViewModel::make({MacRole::Proxy, std::nullopt}, "", "").environment, Environment::ProxySetup);
    EXPECT_EQ(AdvancedSettingsViewModel::make({MacRole::Client, ClientExecutionMode::Proxy}, "", "").environment,
        Environment::RemoteNote);
    // Only a Client in proxy mode gets the note. A local Client and one without a mode both get no
    // environment part.
    EXPECT_EQ(AdvancedSettingsViewModel::make(local, "", "").environment, Environment::None);
    EXPECT_EQ(AdvancedSettingsViewModel::make({MacRole::Client, std::nullopt}, "", "").environment, Environment::None);
}

TEST(ProxyEnvironmentSectionsViewModel, ControlsNeedTartAnIdleSetupAndTheirSelections)
{
    using Inputs = ProxyEnvironmentSectionsViewModel::Inputs;
    // These inputs meet every condition, so each copy made from them below can fail only for the
    // condition it breaks.
    Inputs ready;
    ready.tartInstalled = true;
    ready.vms = {{"vm-a", true}, {"vm-b", false}};
    ready.selectedVM = "vm-a";
    ready.xcodes = {"/Applications/Xcode.app"};
    ready.selectedXcode = "/Applications/Xcode.app";

    struct Case {
        const char* name;
        Inputs inputs;
        std::string importName;
        bool import, runtime, copy, open;
    };
    Inputs noTart = ready;
    noTart.tartInstalled = false;
    Inputs busy = ready;
    busy.busy = true;
    // The list still holds two machines here. What counts is the selection, not whether there is
    // something to select.
    Inputs noVM = ready;
    noVM.selectedVM.clear();
    Inputs noXcode = ready;
    noXcode.xcodes.clear();
    noXcode.selectedXcode.clear();
    // Importing needs Tart, an idle setup and a name with more than spaces, but no selected
    // machine. The runtime and open controls need a selected machine, and copying needs an Xcode
    // as well. With no Tart or a busy setup, all four are off.
    const Case cases[] = {
        {"ready", ready, " vm-c ", true, true, true, true},
        {"a name of spaces", ready, "   ", false, true, true, true},
        {"no tart", noTart, "vm-c", false, false, false, false},
        {"busy", busy, "vm-c", false, false, false, false},
        {"no VM selected", noVM, "vm-c", true, false, false, false},
        {"no Xcode", noXcode, "vm-c", true, true, false, true},
    };
    for (const auto& [name, inputs, importName, import, runtime, copy, open] : cases) {
        SCOPED_TRACE(name);
        const auto model = ProxyEnvironmentSectionsViewModel::make(inputs, importName, false);
        EXPECT_EQ(model.importEnabled, import);
        EXPECT_EQ(model.runtimeEnabled, runtime);
        EXPECT_EQ(model.copyEnabled, copy);
        EXPECT_EQ(model.openEnabled, open);
    }
}

TEST(ProxyEnvironmentSectionsViewModel, NamesTheTartButtonAndListsTheMachinesAfterTheEmptyChoice)
{
    // Inputs left at their defaults stand for a Mac without Tart and without machines.
    ProxyEnvironmentSectionsViewModel::Inputs inputs;
    auto model = ProxyEnvironmentSectionsViewModel::make(inputs, "", true);
    EXPECT_EQ(model.installTitle, "Install Tart");
    EXPECT_EQ(model.tartCaption, "Required to run execution VMs on this Proxy Mac");
    // The first choice carries an empty value, the same as a selection that has been cleared, so
    // picking it means no machine is selected.
    EXPECT_EQ(model.vmChoices, (std::vector<ProxyEnvironmentSectionsViewModel::Choice>{{"Choose an existing VM", ""}}));
    EXPECT_TRUE(model.showsNoVMs);

    inputs.tartInstalled = true;
    inputs.vms = {{"vm-a", true}, {"vm-b", false}};
    // With Tart installed, the last argument alone decides the button: false offers the current
    // release, true reveals the Tart that is there.
    EXPECT_EQ(ProxyEnvironmentSectionsViewModel::make(inputs, "", false).installTitle, "Install Current Release");
    model = ProxyEnvironmentSectionsViewModel::make(inputs, "", true);
    EXPECT_EQ(model.installTitle, "Reveal Tart");
    EXPECT_EQ(model.tartCaption, "Installed on this Proxy Mac");
    // The running state goes into the shown text only. The value stays the bare machine name, so a
    // selection does not change when a machine starts or stops.
    EXPECT_EQ(model.vmChoices, (std::vector<ProxyEnvironmentSectionsViewModel::Choice>{
                                   {"Choose an existing VM", ""}, {"vm-a · Running", "vm-a"}, {"vm-b · Stopped", "vm-b"}}));
    EXPECT_FALSE(model.showsNoVMs);
}
