// The settings window and its Account, Advanced and Updates pages.
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/DesignToggle.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/ToggleSwitch.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/MenuBar/LoginForm.hpp"
#include "Ambrel/UI/ModelBridgeRig.hpp"
#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Settings/AccountSettings.hpp"
#include "Ambrel/UI/Settings/AdvancedSettings.hpp"
#include "Ambrel/UI/Settings/ProxyEnvironmentFilePanels.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UI/Shell/GuiGate.hpp"
#include "Ambrel/UI/Settings/ProxyEnvironmentSetupSections.hpp"
#include "Ambrel/UI/Settings/ProfileEditor.hpp"
#include "Ambrel/UI/Settings/SettingsWindow.hpp"
#include "Ambrel/UI/Settings/UpdateSettings.hpp"
#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/ModelFeed.hpp"
#include "Ambrel/UI/Shell/Scenes.hpp"
#include "Ambrel/Support/DataRoot.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/stat.h>

#include <future>
#include <thread>

using namespace Ambrel::UI;
using Ambrel::App::AppModel;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::MacRole;

namespace {

// Sets the mode through the mirror, naming Mode as the changed field, as a model update would
// arrive.
void setMode(UITest::FakeUIContext& context, ExecutionMode mode)
{
    context.mirror.apply({ModelField::Mode}, [mode](ModelState& state) { state.mode = mode; });
}

// Signs a user in with an open connection, both in one update. The display name is passed on as
// given, because a missing name and an empty one are separate cases in the tests below.
void signIn(UITest::FakeUIContext& context, std::optional<std::string> displayName)
{
    context.mirror.apply({ModelField::Auth, ModelField::Connection}, [displayName](ModelState& state) {
        AmbrelClient::User user;
        user.id = "u-1";
        user.email = "night@example.com";
        user.displayName = displayName;
        state.auth.value = AppModel::Auth::SignedIn{user};
        state.connection.value = AmbrelClient::ConnectionState::Connected{};
    });
}

// A page factory that counts what it made.
SettingsPageFactories countingFactories(int& made)
{
    // Only these three pages get content; the others have no factory, which lets a test see what a
    // page without one shows. The counter is captured by reference and must outlive the window,
    // while the page is copied because the loop variable changes.
    SettingsPageFactories factories;
    for (SettingsPage page : {SettingsPage::Account, SettingsPage::Devices, SettingsPage::Advanced})
        factories[page] = [&made, page](UIContext&) {
            ++made;
            auto* content = new QLabel(QString::fromStdString(rawValue(page)));
            content->setObjectName(QStringLiteral("content"));
            return content;
        };
    return factories;
}

QStringList rowTitles(QListWidget& list)
{
    QStringList titles;
    for (int row = 0; row < list.count(); ++row)
        titles << list.item(row)->text();
    return titles;
}

// Returns the first row whose whole text matches, or null when the mode does not list the page.
QListWidgetItem* row(QListWidget& list, const QString& title)
{
    const auto found = list.findItems(title, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.front();
}

// Clicks the middle of a row with a real mouse event, so the list's own selection handling runs.
// The failed assertion for a missing row leaves only this helper; the calling test goes on.
void press(QListWidget& list, const QString& title)
{
    QListWidgetItem* item = row(list, title);
    ASSERT_NE(item, nullptr) << title.toStdString();
    // The click goes to the viewport because visualItemRect gives viewport coordinates.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(item).center());
}

} // namespace

// Covers a window with nothing stored: which page opens, when the choice is written, and how long
// a page widget lives.
TEST(SettingsWindow, ListsThePagesOfTheModeAndKeepsTheShownPageOnAPressOfItsRow)
{
    UITest::FakeUIContext context;
    setMode(context, {MacRole::Client, ClientExecutionMode::Local});
    int made = 0;
    SettingsWindow window(context, context.defaults, countingFactories(made));
    window.show();
    auto* list = UITest::child<QListWidget>(window, "settingsNavigation");
    EXPECT_EQ(list->accessibleName(), "Settings navigation");
    // A Client in Local mode lists all ten of these; the Proxy mode further down lists seven.
    EXPECT_EQ(rowTitles(*list), (QStringList{"Mode", "Account", "Devices & Permissions", "Project", "Coding Agent",
                                    "Screen & Control", "Usage", "Prompt Templates", "Advanced", "Updates"}));
    // With no stored choice Account opens, though Mode is the first row.
    EXPECT_EQ(window.page(), SettingsPage::Account);
    EXPECT_EQ(window.windowTitle(), "Account");
    EXPECT_TRUE(row(*list, "Account")->isSelected());
    EXPECT_EQ(context.defaults.value("SettingsSelectedPage"), std::nullopt) << "opening writes nothing";
    EXPECT_EQ(made, 1);

    QPointer<QWidget> accountContent = window.pageContent();
    // Pressing the row already shown must not rebuild the page, which could lose what the user
    // typed there, yet it still stores the choice.
    press(*list, "Account");
    EXPECT_EQ(window.pageContent(), accountContent.data()) << "the same page widget";
    EXPECT_EQ(made, 1);
    EXPECT_EQ(context.defaults.string("SettingsSelectedPage"), "account") << "written again";

    press(*list, "Devices & Permissions");
    EXPECT_EQ(window.page(), SettingsPage::Devices);
    EXPECT_EQ(window.windowTitle(), "Devices & Permissions");
    EXPECT_EQ(context.defaults.string("SettingsSelectedPage"), "devices");
    EXPECT_TRUE(row(*list, "Devices & Permissions")->isSelected());
    // The page left behind is deleted later, not inside the click that replaced it, so the event
    // is delivered before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(accountContent) << "the page left is deleted";

    // The keys move the selection as presses do.
    list->setFocus();
    // Down from Devices & Permissions lands on Project, the next row, and stores it just as a
    // click does.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(window.page(), SettingsPage::Project);
    EXPECT_EQ(context.defaults.string("SettingsSelectedPage"), "project");
    // A page without content shows its title alone.
    EXPECT_NE(window.pageContent()->findChild<DesignHeader*>(), nullptr);
    // Project has no factory, so the label named "content" that the counting factories make must
    // be absent.
    EXPECT_EQ(window.pageContent()->findChild<QLabel*>("content"), nullptr);

    press(*list, "Account");
    UITest::saveArtifact(UITest::grab(window), "settings-window");
}

// The page's height follows the vertical size policy of its content: an expanding one gets the
// free height, a plain label keeps its own.
TEST(SettingsWindow, APageThatScrollsItselfFillsTheHeightAndTheOthersKeepTheirs)
{
    UITest::FakeUIContext context;
    setMode(context, {MacRole::Client, ClientExecutionMode::Local});
    SettingsPageFactories factories;
    factories[SettingsPage::Mode] = [](UIContext&) {
        auto* content = new QLabel(QStringLiteral("fills"));
        // This policy is what sets the two pages apart; both are otherwise simple labels.
        content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        return content;
    };
    factories[SettingsPage::Account] = [](UIContext&) { return new QLabel(QStringLiteral("sits")); };
    SettingsWindow window(context, context.defaults, std::move(factories));
    window.show();
    auto* list = UITest::child<QListWidget>(window, "settingsNavigation");
    const auto shownHeight = [&window] {
        // Pending layout work must run first, or the height read could be from before the page
        // change.
        QCoreApplication::processEvents();
        return window.pageContent()->findChild<QLabel*>()->height();
    };
    EXPECT_LT(shownHeight(), 100);
    press(*list, "Mode");
    // Half the window is a loose bound that leaves room for the title and margins, and still lies
    // apart from the limit of 100 for the plain label if the window is taller than 200.
    EXPECT_GT(shownHeight(), window.height() / 2);
}

// Separates two kinds of fallback to Account: one at opening that leaves the stored text alone,
// and one on showStoredPage that replaces it.
TEST(SettingsWindow, FollowsTheStoredPageAndMovesOnlyFromAPageThatIsNotListed)
{
    UITest::FakeUIContext context;
    setMode(context, {MacRole::Client, ClientExecutionMode::Proxy});
    // Page names are stored in lower case, as "account", so this capitalised text names no page.
    // Account is shown as the fallback, not because the text matched.
    context.defaults.set("SettingsSelectedPage", "Account");
    int made = 0;
    SettingsWindow window(context, context.defaults, countingFactories(made));
    window.show();
    auto* list = UITest::child<QListWidget>(window, "settingsNavigation");
    EXPECT_EQ(list->count(), 7);
    EXPECT_EQ(window.page(), SettingsPage::Account);
    EXPECT_TRUE(row(*list, "Account")->isSelected());
    EXPECT_EQ(context.defaults.string("SettingsSelectedPage"), "Account") << "a text naming no page stays";

    // Another window chose a page, then brought this one forward.
    context.defaults.set("SettingsSelectedPage", "advanced");
    // Writing the store does not go through the window, so it is told to read the stored page
    // again.
    window.showStoredPage();
    EXPECT_EQ(window.page(), SettingsPage::Advanced);
    EXPECT_EQ(window.windowTitle(), "Advanced");
    context.defaults.set("SettingsSelectedPage", "agents");
    window.showStoredPage();
    EXPECT_EQ(window.page(), SettingsPage::Account);
    // Here the fallback is written back: "agents" becomes "account", whereas "Account" above was
    // left as it stood.
    EXPECT_EQ(context.defaults.string("SettingsSelectedPage"), "account");
}

// Runs the settings window inside a real scene, so that a page name given to the opener travels
// through the store to a window that is already open.
TEST(SettingsWindow, AnOpenWindowTurnsToThePageAnotherWindowChose)
{
    UITest::FakeUIContext context;
    setMode(context, {MacRole::Proxy, std::nullopt});
    int made = 0;
    SceneContents contents;
    // The factory captures the context and the counter by reference; both are declared before the
    // scenes and so outlive them.
    contents.settings = [&](UIContext& ui) { return new SettingsWindow(ui, context.defaults, countingFactories(made)); };
    WindowOpener opener;
    AppMenus menus(opener, [] {});
    Scenes scenes(context, std::move(contents), menus, context.defaults);
    // The opener must have its scenes before openSettings can reach a window.
    opener.handOver(scenes);
    opener.openSettings("mode");
    // The scene's window wraps the settings window, so the latter is looked up as a child.
    auto* window = scenes.window(SceneId::Settings)->findChild<SettingsWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->page(), SettingsPage::Account) << "no Mode page on a Proxy";
    // A Proxy lists no Mode page, so the stored "mode" is corrected along with the page shown.
    EXPECT_EQ(context.defaults.string("SettingsSelectedPage"), "account");
    opener.openSettings("advanced");
    EXPECT_EQ(window->page(), SettingsPage::Advanced);
    // The outer window takes over the title of the page inside it.
    EXPECT_EQ(scenes.window(SceneId::Settings)->windowTitle(), "Advanced");
}

// Walks one page through restoring, signed in and signed out, changing only the mirror's state;
// the page must swap its content by itself.
TEST(AccountSettings, FollowsTheSignInAndShowsTheAccountWithItsConnection)
{
    UITest::FakeUIContext context;
    // Set before the page is made, so that the page starts in this state and does not arrive there
    // by an update.
    context.mirror.apply({ModelField::Auth}, [](ModelState& state) { state.auth.value = AppModel::Auth::Restoring{}; });
    AccountSettings page(context, [] { return std::string("https://relay.example.test"); });
    page.resize(620, 520);
    page.show();
    EXPECT_NE(page.findChild<LoginForm*>(), nullptr) << "restoring shows the sign-in form";

    signIn(context, std::nullopt);
    // The form must be gone from the page's children as soon as the update is applied, with no
    // events delivered in between.
    EXPECT_EQ(page.findChild<LoginForm*>(), nullptr);
    // A user without a display name gets this text in place of an empty line.
    EXPECT_EQ(UITest::child<QLabel>(page, "accountName")->text(), "No name set");
    EXPECT_EQ(UITest::child<QLabel>(page, "accountEmail")->text(), "night@example.com");
    EXPECT_EQ(UITest::child<QLabel>(page, "accountServer")->text(), "https://relay.example.test");
    auto* connection = UITest::child<QLabel>(page, "accountConnection");
    EXPECT_EQ(connection->text(), "Online");
    EXPECT_EQ(connection->palette().color(QPalette::WindowText), Theme::get().color(Palette::success));
    // Delivers the posted layout events so that the picture shows the settled page.
    QCoreApplication::sendPostedEvents();
    UITest::saveArtifact(UITest::grab(page), "settings-account");

    // Sign Out asks once; Cancel keeps the account, the second answer signs out.
    auto* signOut = UITest::child<QPushButton>(page, "accountSignOut");
    QTest::mouseClick(signOut, Qt::LeftButton);
    // The second click comes while the question is open and must not add another, hence the count
    // of one below.
    QTest::mouseClick(signOut, Qt::LeftButton);
    auto asked = page.findChildren<AlertBox*>("signOutAlert");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front()->title(), "Sign out of Ambrel?");
    // Button 0 is Cancel and button 1 confirms; the indexes depend on the order in which the alert
    // adds them.
    asked.front()->buttons().at(0)->click();
    // The dismissed alert must be destroyed here, or the next search could find it beside the new
    // one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(context.actions->recorded().empty());
    QTest::mouseClick(signOut, Qt::LeftButton);
    asked = page.findChildren<AlertBox*>("signOutAlert");
    ASSERT_EQ(asked.size(), 1);
    asked.front()->buttons().at(1)->click();
    // The fake action only records the request and leaves the state alone, so the page stays
    // signed in until the mirror changes below.
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"signOut"});
    context.mirror.apply({ModelField::Auth}, [](ModelState& state) { state.auth.value = AppModel::Auth::SignedOut{}; });
    EXPECT_NE(page.findChild<LoginForm*>(), nullptr);
}

// Follows one editor through its whole life: a name that can't be saved, a save that fails, and a
// second try that succeeds and closes it.
TEST(ProfileEditor, SavesOnceAtATimeAndStaysOpenWithTheErrorWhenTheSaveFails)
{
    UITest::FakeUIContext context;
    // An empty display name, unlike a missing one, reaches the editor as an empty field.
    signIn(context, "");
    QWidget window;
    window.show();
    // The editor deletes itself once saved, so it is watched through a QPointer. The raw child
    // pointers below are valid only as long as it lives.
    QPointer<ProfileEditor> editor = ProfileEditor::openSheet(context, &window);
    auto* name = UITest::child<QLineEdit>(*editor, "profileName");
    auto* save = UITest::child<QPushButton>(*editor, "profileSave");
    auto* error = UITest::child<WrapLabel>(*editor, "profileError");
    EXPECT_EQ(name->text(), "");
    EXPECT_FALSE(save->isEnabled()) << "an empty name";
    // White space alone doesn't count as a name, so " \t " leaves Save disabled.
    name->setText(" \t ");
    EXPECT_FALSE(save->isEnabled()) << "spaces and tabs only";
    name->setText("  Night Owl  ");
    EXPECT_TRUE(save->isEnabled());
    const auto& third = Avatars::all().at(2);
    // Each avatar button is named "avatar-" plus the avatar's id, so the test finds the third one
    // without knowing its picture.
    QTest::mouseClick(UITest::child<QPushButton>(*editor, QString::fromStdString("avatar-" + third.id)), Qt::LeftButton);
    EXPECT_EQ(editor->avatar(), third.id);

    // Return in the name field saves like the button. The action stays pending until the test
    // completes it, which keeps the editor in its saving state for the next checks.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_FALSE(save->isEnabled()) << "while the save runs";
    // A second Return during the save must be ignored; the record below would otherwise hold two
    // entries.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"updateProfile"}) << "one save";
    // The error text is put into the state first, because the failed completion that follows
    // carries none and the editor shows what the state holds.
    context.mirror.apply({ModelField::LastError}, [](ModelState& state) {
        state.lastError = "Can't reach the server. Check your connection.";
    });
    context.actions->complete<bool>("updateProfile", {false, std::nullopt});
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->isVisible());
    // After a failure Save must work again, with the typed text unchanged down to its outer
    // spaces, so that the user can simply retry.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(error->text(), "Can't reach the server. Check your connection.");
    EXPECT_EQ(name->text(), "  Night Owl  ") << "the input stays";
    UITest::saveArtifact(UITest::grab(*editor), "settings-profile-editor");

    QTest::mouseClick(save, Qt::LeftButton);
    context.actions->complete<bool>("updateProfile", {true, std::nullopt});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor) << "closed once saved";
}

// Escape must close the sheet even with a name that could be saved, and record no action.
TEST(ProfileEditor, EscapeClosesWithoutSaving)
{
    UITest::FakeUIContext context;
    signIn(context, "Owl");
    QWidget window;
    window.show();
    QPointer<ProfileEditor> editor = ProfileEditor::openSheet(context, &window);
    QTest::keyClick(UITest::child<QLineEdit>(*editor, "profileName"), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(editor);
    EXPECT_TRUE(context.actions->recorded().empty());
}

// Covers when the server button is enabled, what happens to an address it can't use, and where an
// error from the model appears.
TEST(AdvancedSettings, SwitchesOnlyToAChangedAddressWithAHostAndShowsTheDataFolder)
{
    UITest::FakeUIContext context;
    setMode(context, {MacRole::Client, ClientExecutionMode::Proxy});
    const std::string inUse = "http://127.0.0.1:8790";
    // The page asks for the address in use through a callable, and the field starts with that
    // address.
    AdvancedSettings page(context, [&] { return inUse; });
    page.resize(620, 700);
    page.show();
    EXPECT_NE(page.findChild<QWidget*>("remoteEnvironment"), nullptr);
    auto* server = UITest::child<QLineEdit>(page, "serverAddress");
    auto* switching = UITest::child<QPushButton>(page, "switchServer");
    EXPECT_EQ(server->text().toStdString(), inUse);
    EXPECT_FALSE(switching->isEnabled());
    // The comparison is on the text: one added slash counts as a change, and removing it gives the
    // address in use again and disables the button.
    QTest::keyClick(server, Qt::Key_Slash);
    EXPECT_TRUE(switching->isEnabled());
    QTest::keyClick(server, Qt::Key_Backspace);
    EXPECT_FALSE(switching->isEnabled());

    // Not an http(s) address: nothing switches, and the field says what it wants.
    auto* check = UITest::child<WrapLabel>(page, "serverCheck");
    // The first two have no scheme, and the third has a host but the wrong scheme. Each enables
    // the button, since a click on a disabled one would never bring up the message.
    for (const char* typed : {"example.test", "hello world", "ftp://relay.example.test"}) {
        SCOPED_TRACE(typed);
        server->setText(typed);
        // Typing must clear the message; from the second text on, this proves that the one from
        // the previous pass is gone.
        EXPECT_FALSE(check->isVisible());
        QTest::mouseClick(switching, Qt::LeftButton);
        EXPECT_TRUE(context.actions->recorded().empty());
        EXPECT_TRUE(check->isVisible());
    }
    server->setText("https://relay.example.test");
    EXPECT_FALSE(check->isVisible());
    QTest::mouseClick(switching, Qt::LeftButton);
    // The record holds a single entry, so none of the three refused addresses got through.
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"setServerURL"});

    auto* error = UITest::child<WrapLabel>(page, "serverError");
    EXPECT_FALSE(error->isVisible());
    // The error arrives through the state while the page is open and must appear without another
    // click.
    context.mirror.apply({ModelField::LastError}, [](ModelState& state) {
        state.lastError = "The service address must use https.";
    });
    EXPECT_TRUE(error->isVisible());
    UITest::saveArtifact(UITest::grab(page), "settings-advanced");

    QTest::mouseClick(UITest::child<QPushButton>(page, "showDataFolder"), Qt::LeftButton);
    EXPECT_EQ(context.revealer.revealed, std::vector<std::filesystem::path>{Ambrel::Support::appDataRoot()});
}

// Uses a real model in place of the fake actions, because the test is about what reaches the disk.
// A click goes through the actions to the model and its host file, and comes back to the toggle
// through the feed and the mirror.
TEST(AdvancedSettings, TheKeepAwakeSwitchRewritesHostJsonOncePerRealChange)
{
    UITest::ModelBridgeRig rig;
    UITest::FakeUIContext fake;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    ModelActions actions(rig.fixture.model);
    // The real mirror and actions are combined with the fake's windows, notifier, worker and the
    // rest; the clock reads the fake's time.
    UIContext context{mirror, actions, fake.windows, fake.notifier, fake.worker, fake.preferences, fake.browser,
        fake.revealer, [&] { return fake.now; }};
    feed.attach();
    // An empty onMain followed by deliver is how this test lets the model's pending changes reach
    // the mirror; the same pair is repeated below wherever the state must be up to date.
    rig.onMain([] {});
    rig.deliver();
    const std::filesystem::path hostFile = rig.folder.path() / "host.json";
    // Each write replaces the file, so its inode tells the writes apart.
    auto inode = [&] {
        struct stat status {};
        // A file that is not there yet counts as 0, so its first creation also shows as a change.
        return ::stat(hostFile.c_str(), &status) == 0 ? status.st_ino : ino_t(0);
    };

    AdvancedSettings page(context, [] { return std::string("https://relay.example.test"); });
    page.show();
    auto* toggle = UITest::child<DesignToggle>(page, "keepAwake");
    auto* knob = toggle->findChild<ToggleSwitch*>();
    const bool initially = toggle->isOn();
    // Flips away from the starting value and back again, so both directions are tested whatever
    // the default is: from off, the passes are on and then off.
    for (bool on : {!initially, initially}) {
        const auto before = inode();
        // The click goes to the switch inside the toggle, the part the user presses.
        QTest::mouseClick(knob, Qt::LeftButton);
        // The change makes its way through the model, so each attempt pumps updates until the
        // mirror shows the new value, for at most 60 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            rig.onMain([] {});
            rig.deliver();
            return mirror.state().host.keepAwakeWhileRunning == on;
        }, 60'000));
        const auto after = inode();
        EXPECT_NE(after, before) << "written";
        EXPECT_EQ(toggle->isOn(), on);
        // The mirror's echo writes nothing more.
        rig.onMain([] {});
        // The update that comes back sets the toggle again. If that counted as a user's change,
        // the file would be written a second time and its inode would differ.
        rig.deliver();
        EXPECT_EQ(inode(), after);
    }
    // Detached while the model, the mirror and the page still exist.
    feed.detach();
}

// Starts from a complete setup, so the idle buttons are disabled only for lack of input, and then
// turns on the busy flag to see what remains usable.
TEST(ProxyEnvironmentSetupSections, RefreshesWhenShownAndHoldsEveryOperationWhileOneRuns)
{
    UITest::FakeUIContext context;
    context.mirror.apply({ModelField::TartInstalled, ModelField::TartVMs, ModelField::SelectedVM, ModelField::Xcodes,
                             ModelField::SelectedXcode},
        [](ModelState& state) {
            state.tartInstalled = true;
            state.tartVMs = {{"vm-a", true}};
            state.selectedVM = "vm-a";
            state.xcodes = {"/Applications/Xcode.app"};
            state.selectedXcode = "/Applications/Xcode.app";
        });
    TestSupport::TemporaryFolder folder;
    // Nothing exists at this path in the fresh folder, so the sections find no managed copy and
    // offer to install one.
    ProxyEnvironmentSetupSections sections(context, folder.path() / "no-managed-tart.app");
    sections.resize(620, 900);
    sections.show();
    // Showing the sections asks for one refresh, and making them asks for none.
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"refreshProxyEnvironment"});
    auto* working = UITest::child<QWidget>(sections, "proxyEnvironmentWorking");
    auto* install = UITest::child<QPushButton>(sections, "tartInstall");
    EXPECT_EQ(install->text(), "Install Current Release");
    EXPECT_FALSE(working->isVisible());
    // Lists the texts of the buttons in the given state, leaving out hidden ones. Sorting makes
    // the result independent of the order in which the sections create them.
    auto buttons = [&](bool enabled) {
        QStringList found;
        for (auto* button : sections.findChildren<QPushButton*>())
            if (button->isEnabled() == enabled && button->isVisibleTo(&sections))
                found << button->text();
        found.sort();
        return found;
    };
    EXPECT_EQ(buttons(false), QStringList{"Import Existing VM Archive…"}) << "no import name yet";

    context.mirror.apply({ModelField::ProxyEnvironmentBusy, ModelField::ProxyEnvironmentStatus}, [](ModelState& state) {
        state.proxyEnvironmentBusy = true;
        state.proxyEnvironmentStatus = "Checking Xcode in the selected VM…";
    });
    EXPECT_TRUE(working->isVisible());
    // While an operation runs, only the link to the guide stays enabled, since it starts nothing
    // that could clash.
    EXPECT_EQ(buttons(true), QStringList{"Official Tart installation guide"});
    // The two lists differ on purpose in this check: the VM choice is locked during an operation,
    // the Xcode choice is not.
    EXPECT_FALSE(UITest::child<QComboBox>(sections, "existingVM")->isEnabled());
    EXPECT_TRUE(UITest::child<QComboBox>(sections, "existingXcode")->isEnabled()) << "never disabled";
    EXPECT_EQ(UITest::child<WrapLabel>(sections, "proxyEnvironmentStatus")->text(), "Checking Xcode in the selected VM…");
    UITest::saveArtifact(UITest::grab(sections), "settings-proxy-environment-busy");
}

TEST(UpdateSettings, NamesTheChannelOfTheRoleAndThePackageManager)
{
    // The role alone decides the channel text, so the page needs no context.
    for (const auto& [role, channel] : {std::pair{MacRole::Proxy, "Proxy channel"}, {MacRole::Client, "Client channel"}}) {
        UpdateSettings page(role);
        EXPECT_EQ(UITest::child<QLabel>(page, "updateChannel")->text(), channel);
        // Only checked for being filled, so that the test holds for whatever version is built.
        EXPECT_FALSE(UITest::child<QLabel>(page, "currentVersion")->text().isEmpty());
        const auto labels = page.findChildren<WrapLabel*>();
        // The sentence may be in any of the page's wrapped labels, so all of them are searched.
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](WrapLabel* label) {
            return label->text() == "Ambrel does not update itself; update it with the system's package manager.";
        }));
    }
}

// First checks the dialog options for each kind of request, without opening a dialog. Then it runs
// real requests from other threads and ends them in the different ways a dialog can end: accepted,
// rejected, refused by a closed gate, and destroyed.
TEST(ProxyEnvironmentFilePanels, EachKindAsksForItsOwnItemsAndTheStrandWaitsWithoutHoldingAThread)
{
    using Ambrel::Execution::OpenPanelRequest;
    // A null filter stands for a kind that must come with no filters, as folders are chosen there.
    const struct {
        OpenPanelRequest::Kind kind;
        bool files;
        const char* filter;
    } kinds[] = {
        {OpenPanelRequest::Kind::VMArchive, true, "*.tvm"},
        // A bundle is a folder here.
        {OpenPanelRequest::Kind::Application, false, nullptr},
        {OpenPanelRequest::Kind::DiskImage, true, "*.dmg"},
    };
    for (const auto& each : kinds) {
        const auto options = ProxyEnvironmentFilePanels::options({each.kind, "Import Existing VM", "/tmp"});
        EXPECT_EQ(options.files, each.files);
        EXPECT_EQ(options.confirm, "Import Existing VM");
        EXPECT_EQ(options.start, "/tmp");
        EXPECT_FALSE(options.several);
        if (each.filter) {
            // Asserted before front() and back(), which need a list that is not empty.
            ASSERT_EQ(options.filters.size(), 2u);
            EXPECT_EQ(options.filters.front().patterns, QStringList{each.filter});
            EXPECT_EQ(options.filters.back().patterns, QStringList{"*"}) << "any file may still be chosen";
        } else {
            EXPECT_TRUE(options.filters.empty());
        }
    }

    TestSupport::TemporaryFolder folder;
    const auto chosen = folder.path() / "disk.tvm";
    // Creates the file, so the path typed into the chooser is one that exists.
    TestSupport::writeFile(chosen);
    boost::asio::io_context strands;
    // Keeps run() from returning while no request is pending; without it the threads could end
    // before the first one is made.
    auto work = boost::asio::make_work_guard(strands);
    std::vector<std::thread> threads;
    // The requests run on these threads, which leaves the test's own thread free to act as the
    // GUI.
    for (int thread = 0; thread < 2; ++thread)
        threads.emplace_back([&] { strands.run(); });
    QObject context;
    // The gate is tied to an object living on the test's thread, where the dialogs must be made.
    auto gate = std::make_shared<Ambrel::UI::GuiGate>(&context);
    UIWorker worker;
    auto panels = std::make_shared<ProxyEnvironmentFilePanels>(gate, worker);
    // Starts a request on the worker threads and returns at once with a future; the coroutine
    // stays suspended until its dialog is answered.
    auto ask = [&](OpenPanelRequest request) {
        return boost::asio::co_spawn(strands, panels->choose(std::move(request)), boost::asio::use_future);
    };
    // Processes GUI events until a chooser is visible, for at most 10 seconds. Only visible ones
    // count, so a dialog answered earlier is not taken for the new one. On a timeout it records a
    // failure and returns null.
    auto openDialog = [] {
        FolderChooser* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<FolderChooser*>(widget); dialog && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        }, 10'000));
        return found;
    };

    auto accepted = ask({OpenPanelRequest::Kind::VMArchive, "Import Existing VM", folder.path()});
    FolderChooser* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // As typed by the user: the chooser's folder may still be loading.
    UITest::child<QLineEdit>(*dialog, "folderChooserPath")->setText(QString::fromStdString(chosen.string()));
    UITest::child<QPushButton>(*dialog, "folderChooserConfirm")->click();
    // Polls with a zero wait and keeps GUI events running between the tries. Calling get()
    // straight away would block the thread that the chooser needs for its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return accepted.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(accepted.get(), chosen);

    auto cancelled = ask({OpenPanelRequest::Kind::DiskImage, "Import Existing Runtime", folder.path()});
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Rejecting the dialog is an answer too: the future yields no path, and no exception.
    dialog->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(cancelled.get(), std::nullopt);

    // The GUI is gone: a request that never reaches a dialog answers as cancelled instead of
    // leaving the strand waiting for ever.
    auto unanswered = ask({OpenPanelRequest::Kind::DiskImage, "Import Existing Runtime", folder.path()});
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Closed while one dialog is still open, so the two endings after it are covered: a request
    // made too late, and one already waiting.
    gate->close();
    // get() blocks the GUI thread here, so this returns only if a closed gate answers without any
    // GUI event.
    EXPECT_EQ(ask({OpenPanelRequest::Kind::VMArchive, "Import Existing VM", folder.path()}).get(), std::nullopt);
    delete dialog; // Destroyed unanswered, as at quit.
    // Again no events are processed, so destroying the dialog must itself release the waiting
    // coroutine.
    EXPECT_EQ(unanswered.get(), std::nullopt);
    // Without the guard run() returns once the work is done. The threads must then be joined, as
    // destroying a joinable std::thread ends the program.
    work.reset();
    for (auto& thread : threads)
        thread.join();
}
