// The main window's content, its sidebar, the library sheet and the status marks.
#include "Ambrel/UI/Chat/ChatScreenView.hpp"
#include "Ambrel/UI/Chat/DiffPanel.hpp"
#include "Ambrel/UI/Composer/ComposerTextView.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"
#include "Ambrel/UI/MainWindow/CreateProjectDialog.hpp"
#include "Ambrel/UI/MainWindow/GroupNameDialog.hpp"
#include "Ambrel/UI/MainWindow/MainWindowView.hpp"
#include "Ambrel/UI/MainWindow/NewSessionScreenView.hpp"
#include "Ambrel/UI/MainWindow/SessionRow.hpp"
#include "Ambrel/UI/MainWindow/SessionSearchList.hpp"
#include "Ambrel/UI/MainWindow/Sidebar.hpp"
#include "Ambrel/UI/MainWindow/SidebarLibrary.hpp"
#include "Ambrel/UI/MainWindow/StatusMark.hpp"
#include "Ambrel/UI/MenuBar/AuthField.hpp"
#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/MainWindowFrame.hpp"
#include "Ambrel/UIModels/ChatScreenFixtures.hpp"
#include "Ambrel/UIModels/MainWindow/CreateProjectViewModel.hpp"
#include "FakeUIContext.hpp"
#include "WidgetTestSupport.hpp"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace Ambrel::UI;
using Ambrel::App::AppModel;
using Ambrel::Host::ClientExecutionMode;
using Ambrel::Host::ExecutionMode;
using AmbrelProtocol::MacRole;
using AmbrelProtocol::SessionStatus;

namespace {

// Puts the shared theme back when the scope ends, including when a failed `ASSERT_` returns early.
// Otherwise a dark or motionless theme would leak into the next test.
struct ThemeAfterwards {
    ~ThemeAfterwards()
    {
        Theme::get().setChoice(AppearanceChoice::Light);
        Theme::get().setReduceMotion(false);
    }
};

// Brings the model to a signed-in, loaded and connected state in a single change. It works before
// or after the window is built. `mode` is the client's execution mode and stays empty for the
// proxy role.
void signIn(UITest::FakeUIContext& context, MacRole role, std::optional<ClientExecutionMode> mode)
{
    context.mirror.apply({ModelField::Auth, ModelField::LoadingInitialData, ModelField::Mode, ModelField::Connection},
        [role, mode](ModelState& state) {
            AmbrelClient::User user;
            user.email = "ada@example.com";
            state.auth.value = AppModel::Auth::SignedIn{user};
            state.loadingInitialData = false;
            state.mode = ExecutionMode(role, mode);
            state.connection.value = AmbrelClient::ConnectionState::Connected{};
        });
}

Ambrel::Host::Project project(std::string id, std::string name, std::string path)
{
    Ambrel::Host::Project project;
    project.id = std::move(id);
    project.name = std::move(name);
    project.path = std::move(path);
    return project;
}

// Finds the toolbar action with exactly this text, or null. Hidden actions are found as well,
// which lets a test check that one is hidden.
QAction* toolbarAction(MainWindowView& view, const QString& text)
{
    for (QAction* action : UITest::child<QToolBar>(view, "mainToolbar")->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The titles a user would see, in menu order. Positions in `menu.actions()` also count hidden
// actions and separators, so they need not match positions in this list.
QStringList visibleTitles(const QMenu& menu)
{
    QStringList titles;
    for (QAction* action : menu.actions())
        if (action->isVisible() && !action->isSeparator())
            titles << action->text();
    return titles;
}

// The names of the library's row buttons, in order.
QStringList rowNames(SidebarLibrary& library, const QString& prefix)
{
    // Visibility is not looked at: a row that was filtered out must be gone from the widget tree,
    // not just hidden, to be missing here.
    QStringList names;
    for (QPushButton* button : library.findChildren<QPushButton*>())
        if (button->objectName().startsWith(prefix))
            names << button->accessibleName();
    return names;
}

} // namespace

TEST(MainWindowView, LocalWorkspaceOffersTheSidebarAndTheClientsToolbar)
{
    UITest::FakeUIContext context;
    MainWindowView view(context);
    view.resize(1180, 760);
    EXPECT_NE(view.findChild<QWidget*>("startupLoading"), nullptr);
    // Signing in after the window was built checks that it swaps the loading view for the
    // workspace by itself, within the `apply` call.
    signIn(context, MacRole::Client, ClientExecutionMode::Local);
    ASSERT_NE(view.sidebar(), nullptr);
    view.show();
    EXPECT_TRUE(toolbarAction(view, "Search")->isVisible());
    EXPECT_FALSE(toolbarAction(view, "Connect a Client")->isVisible());
    auto* more = UITest::child<QMenu>(view, "moreActionsMenu");
    EXPECT_EQ(visibleTitles(*more), (QStringList{"Pair iPhone", "Change Execution Mode…"}));
    UITest::saveArtifact(UITest::grab(view), "main-window-local");
    {
        // The inner block ends the dark theme before the rest of the test goes on.
        ThemeAfterwards restore;
        Theme::get().setChoice(AppearanceChoice::Dark);
        QCoreApplication::processEvents();
        UITest::saveArtifact(UITest::grab(view), "main-window-local-dark");
    }

    // Position 0 is the pairing entry. Its effect is seen in the recorded window calls, as the
    // context opens no real window.
    more->actions().at(0)->trigger();
    EXPECT_EQ(context.windows.calls, std::vector<std::string>{"open pairing"});

    // Switching the mode disables the whole window.
    context.mirror.apply({ModelField::SwitchingClientMode}, [](ModelState& state) { state.switchingClientMode = true; });
    EXPECT_FALSE(view.isEnabled());
}

TEST(MainWindowView, AtTheSmallestSizeTheChangesPanelAndTheChatFitInside)
{
    UITest::FakeUIContext context;
    signIn(context, MacRole::Client, ClientExecutionMode::Local);
    context.mirror.apply(
        {ModelField::Summaries}, [](ModelState& state) { state.summaries = {ChatScreenFixtures::summary()}; });
    MainWindowView view(context);
    // As the frame holds it: no smaller, whatever the content asks for.
    view.setMinimumSize(MainWindowFrame::smallestSize);
    view.resize(MainWindowFrame::smallestSize);
    view.show();
    // Moves the window to the chat of this session; without it there is no chat screen to show the
    // diff on.
    view.sessionCreated("s1");
    ASSERT_NE(view.chatScreen(), nullptr);
    AmbrelProtocol::FileDiff diff;
    diff.path = "src/a.cpp";
    diff.patch = "@@ -1 +1 @@\n-old\n+new\n";
    view.chatScreen()->showDiff({diff});
    QApplication::processEvents();
    // Handling the first round of events can post new layout requests; the second round delivers
    // those before anything is measured.
    QApplication::processEvents();
    UITest::saveArtifact(UITest::grab(view), "main-window-smallest-with-changes");

    // If the content had pushed the window larger, everything would fit and the loop below would
    // prove nothing.
    ASSERT_EQ(view.size(), MainWindowFrame::smallestSize);
    ASSERT_TRUE(view.chatScreen()->diffPanel()->isVisible());
    EXPECT_GE(view.chatScreen()->diffPanel()->width(), 340);
    // What scrolls may be longer than its scroll area; the area itself must fit.
    auto scrolls = [&view](QWidget* widget) {
        // The walk starts at the parent, so a scroll area is not excused by itself, only by
        // another one around it. It stops at the view.
        for (QWidget* up = widget->parentWidget(); up && up != &view; up = up->parentWidget())
            if (qobject_cast<QAbstractScrollArea*>(up))
                return true;
        return false;
    };
    for (QWidget* child : view.findChildren<QWidget*>()) {
        // Child windows such as menus have a place of their own on the screen, and hidden widgets
        // take no room, so neither is measured.
        if (child->isWindow() || !child->isVisibleTo(&view) || scrolls(child))
            continue;
        // The child's rectangle in the view's coordinates, however deep it is nested. In a view
        // 800 wide, a child at x 500 with width 301 would end at pixel 800, one past the last
        // pixel 799, and fail.
        const QRect placed(child->mapTo(&view, QPoint()), child->size());
        EXPECT_TRUE(view.rect().contains(placed))
            << child->metaObject()->className() << " " << child->objectName().toStdString() << " at "
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
    }
}

TEST(MainWindowView, SaysWhileTheRelayIsOutOfReachAndNotOnceItIsBack)
{
    UITest::FakeUIContext context;
    signIn(context, MacRole::Client, ClientExecutionMode::Local);
    MainWindowView view(context);
    view.resize(MainWindowFrame::openingSize);
    view.show();
    auto* banner = UITest::child<QWidget>(view, "outageBanner");
    EXPECT_FALSE(banner->isVisible());
    using State = AmbrelClient::ConnectionState;
    // The states in the order they are applied; a null title means that the banner must be hidden.
    // Each hidden step follows a visible one, so the banner has to go away again and not merely
    // stay hidden. `Waiting{5}` supplies the "5s" in the title.
    const struct {
        State state;
        const char* title;
    } steps[] = {
        {State{State::Waiting{5}}, "Relay \u00B7 Reconnecting (5s)"},
        {State{State::Connecting{}}, nullptr},
        {State{State::Disconnected{}}, "Relay \u00B7 Offline"},
        {State{State::Connected{}}, nullptr},
    };
    for (const auto& step : steps) {
        context.mirror.apply({ModelField::Connection}, [&](ModelState& state) { state.connection = step.state; });
        EXPECT_EQ(banner->isVisible(), step.title != nullptr);
        if (step.title) {
            // The table holds plain bytes with a middle dot beyond ASCII, so they are read as
            // UTF-8 before the comparison.
            EXPECT_EQ(UITest::child<QLabel>(view, "outageTitle")->text(), QString::fromUtf8(step.title));
        }
    }
}

TEST(MainWindowView, HandOffFilesIntoTheGroupOnceAndSelects)
{
    UITest::FakeUIContext context;
    // A proxy has no client mode, hence the empty optional.
    signIn(context, MacRole::Proxy, std::nullopt);
    MainWindowView view(context);
    view.sessionCreated("s1");
    EXPECT_TRUE(context.actions->recorded().empty()) << "no group, no filing";
    // The three values are the selected session, whether a new one is being composed, and the
    // group it will be filed into.
    EXPECT_EQ(view.navigation(), (MainWindowNavigation{"s1", false, std::nullopt}));

    view.sidebar()->startBlank();
    EXPECT_EQ(view.navigation(), MainWindowNavigation{});
    // Sets up the hand-off: the group is kept in the navigation until a session is created, while
    // the project goes to the new-session screen.
    view.sidebar()->startInProject("p", "g1");
    EXPECT_EQ(view.navigation(), (MainWindowNavigation{std::nullopt, true, "g1"}));
    // The group's new-session screen took the request.
    EXPECT_EQ(view.findChild<NewSessionScreenView*>()->model().projectId, "p");
    EXPECT_FALSE(view.landingRequests().current());
    view.sessionCreated("s2");
    // `s2` is filed because "g1" was still held. Selecting it drops the group, so a later session
    // is not filed there by mistake; the list has one entry although two sessions were created.
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"setGroup"});
    EXPECT_EQ(view.navigation(), (MainWindowNavigation{"s2", false, std::nullopt}));
    view.startNewSession();
    EXPECT_EQ(view.navigation(), MainWindowNavigation{});
    // A plain new session goes back to the default project instead of keeping "p" from the request
    // before.
    EXPECT_EQ(view.findChild<NewSessionScreenView*>()->model().projectId, "workspace");
}

TEST(MainWindowView, InTheFrameTheToolsEndTheMenuBarsRowAndOpenAmbrelShowsTheWaitingSession)
{
    UITest::FakeUIContext context;
    signIn(context, MacRole::Client, ClientExecutionMode::Local);
    context.mirror.apply({ModelField::Summaries}, [](ModelState& state) {
        auto idle = ChatScreenFixtures::summary();
        auto waiting = ChatScreenFixtures::summary();
        // The waiting session gets its own id and comes second, so picking the first summary would
        // not pass.
        waiting.id = "waiting";
        waiting.status = SessionStatus::Waiting;
        state.summaries = {idle, waiting};
    });
    // `menus` is made before `frame` and so outlives it, as the frame is given a reference to it.
    AppMenus menus(context.windows, [] {});
    MainWindowFrame frame(menus);
    auto* view = new MainWindowView(context);
    frame.setContent(view);
    frame.show();
    QApplication::processEvents();

    // No strip of its own: the tools share the menu bar's row, where assistive tools see them.
    auto* tools = UITest::child<QToolBar>(frame, "mainToolbar");
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->parentWidget(), frame.menuWidget());
    EXPECT_LE(tools->geometry().bottom(), frame.menuWidget()->height());
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(frame.menuWidget());
    // `indexOfChild` gives -1 for an object that is not a child, so zero or more means a screen
    // reader can reach the toolbar from the row.
    EXPECT_GE(row->indexOfChild(QAccessible::queryAccessibleInterface(tools)), 0);
    // Qt's own overflow button is seen there too, with a name like every other button.
    auto* overflow = tools->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    // The object name is Qt's own and not set by this program; a Qt that names the button
    // differently would stop the test here.
    ASSERT_NE(overflow, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(overflow)->text(QAccessible::Name), QStringLiteral("More Tools"));
    // `QRect::bottom` is the last row inside the rectangle: a menu row 30 high at top 0 ends at
    // 29, and the content starts at 30 without gap or overlap.
    EXPECT_EQ(view->geometry().top(), frame.menuWidget()->geometry().bottom() + 1);

    ASSERT_EQ(view->chatScreen(), nullptr) << "a fresh window starts on the new-session screen";
    view->showWaitingSession();
    EXPECT_EQ(view->navigation(), (MainWindowNavigation{"waiting", false, std::nullopt}));
    // Choosing the session also builds its chat screen, within the same call.
    EXPECT_NE(view->chatScreen(), nullptr);
}

TEST(Sidebar, NewGroupTrimsTheNameAndBlankNamesAddNothing)
{
    UITest::FakeUIContext context;
    signIn(context, MacRole::Client, ClientExecutionMode::Local);
    MainWindowView view(context);
    view.show();
    auto* menu = UITest::child<QMenu>(view, "sidebarMenuItems");
    EXPECT_EQ(visibleTitles(*menu),
        (QStringList{"Create Project…", "New Group…", "Import Sessions from Claude Code…"}));
    EXPECT_EQ(UITest::child<QPushButton>(view, "sidebarMenu")->toolTip(), "New group, import sessions");
    // Position 1 is "New Group…", as the list above shows; `triggered` runs at once, so the dialog
    // can be looked up on the next line.
    menu->actions().at(1)->trigger();

    auto* dialog = view.findChild<GroupNameDialog*>("groupNameDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "New Group");
    EXPECT_TRUE(dialog->isModal());
    // Spaces and a tab: the name is not empty, but nothing is left of it after trimming.
    UITest::child<QLineEdit>(*dialog, "groupName")->setText("  \t ");
    QTest::mouseClick(UITest::child<QPushButton>(*dialog, "groupNameOK"), Qt::LeftButton);
    // The session tree reads the sync bindings as it shows.
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"loadSyncBindings"});

    // A closed dialog that is deleted later stays a child until that deletion is delivered. Doing
    // it here keeps the lookup below from finding the first dialog again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    menu->actions().at(1)->trigger();
    dialog = view.findChild<GroupNameDialog*>("groupNameDialog");
    ASSERT_NE(dialog, nullptr);
    UITest::child<QLineEdit>(*dialog, "groupName")->setText("  Alpha ");
    QTest::mouseClick(UITest::child<QPushButton>(*dialog, "groupNameOK"), Qt::LeftButton);
    // Just one action was added: the blank name left no trace, and "loadSyncBindings" was not
    // repeated by opening the dialog again.
    EXPECT_EQ(context.actions->recorded(), (std::vector<std::string>{"loadSyncBindings", "addGroup"}));
}

TEST(Sidebar, CreateProjectOpensTheSheetWhoseProjectStartsASessionInTheGroup)
{
    UITest::FakeUIContext context;
    signIn(context, MacRole::Client, ClientExecutionMode::Local);
    MainWindowView view(context);
    view.show();
    UITest::child<QMenu>(view, "sidebarMenuItems")->actions().at(0)->trigger();
    auto* sheet = view.findChild<CreateProjectDialog*>("createProjectSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // Backing out comes first, to show that a dismissed sheet is deleted and leaves no second one
    // behind under the same name.
    sheet->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.findChild<CreateProjectDialog*>("createProjectSheet"), nullptr);

    // The sidebar's button is the other way in and has to open the same sheet as the menu entry.
    QTest::mouseClick(UITest::child<QPushButton>(view, "createProject"), Qt::LeftButton);
    sheet = view.findChild<CreateProjectDialog*>("createProjectSheet");
    ASSERT_NE(sheet, nullptr);
    // Adds the folder directly, so the test needs no file dialog.
    sheet->addReviewedFolder("/home/u/Documents/api");
    QTest::mouseClick(UITest::child<QPushButton>(*sheet, "createProjectButton"), Qt::LeftButton);
    // The click only starts "addGroup". The project and group ids come with this answer, and the
    // navigation and the new-session screen must both take theirs from it.
    ASSERT_TRUE(context.actions->complete(
        "addGroup", ActionResult<ProjectGroupReady>{ProjectGroupReady{{"p-api"}, "g-api"}, std::nullopt}));
    EXPECT_EQ(view.navigation(), (MainWindowNavigation{std::nullopt, true, "g-api"}));
    EXPECT_EQ(view.findChild<NewSessionScreenView*>()->model().projectId, "p-api");
    // No deferred deletion has been delivered since the click, so the pointer can still be asked
    // whether the sheet is hidden.
    EXPECT_FALSE(sheet->isVisible());
}

// Each screen and sheet opens with the keyboard where the user types first, and no scroll area
// that only holds controls is a Tab stop of its own.
TEST(FirstFocus, ScreensAndSheetsStartWhereTheUserTypes)
{
    // One place to open. `open` returns the widget whose focus is examined, either the window
    // itself or a sheet over it. An empty `typesInto` skips the focus check and leaves only the
    // one on scroll areas.
    struct Case {
        const char* what;
        bool signedIn;
        std::function<QWidget*(UITest::FakeUIContext&, MainWindowView&)> open;
        QString typesInto;
    };
    // Makes an `open` function for one page of the library, with callbacks that do nothing. The
    // destination is captured by value because the returned function runs after this call has
    // ended.
    auto library = [](SidebarDestination destination) {
        return [destination](UITest::FakeUIContext& context, MainWindowView& window) -> QWidget* {
            return SidebarLibrary::openSheet(context, destination, [](std::string) {}, [](LandingRequest) {}, &window);
        };
    };
    const Case cases[] = {
        {"sign-in screen", false, [](UITest::FakeUIContext&, MainWindowView& window) { return &window; },
            "emailField"},
        {"search (Ctrl+K)", true, library(SidebarDestination::Search), "libraryQuery"},
        {"Projects sheet", true, library(SidebarDestination::Projects), "libraryQuery"},
        {"Create Project", true,
            [](UITest::FakeUIContext& context, MainWindowView& window) -> QWidget* {
                return CreateProjectDialog::openSheet(context, [](std::string, std::string) {}, &window);
            },
            "projectName"},
        {"new session screen", true, [](UITest::FakeUIContext&, MainWindowView& window) { return &window; }, ""},
    };
    for (const Case& test : cases) {
        // Adds the case's name to every failure below; the line numbers alone are the same for all
        // cases.
        SCOPED_TRACE(test.what);
        // Each case gets a fresh context and window, so no focus or sheet is carried over from the
        // one before.
        UITest::FakeUIContext context;
        if (test.signedIn) {
            signIn(context, MacRole::Client, ClientExecutionMode::Local);
        } else {
            // The sign-in screen needs both: no user and no initial loading in progress.
            context.mirror.apply({ModelField::Auth, ModelField::LoadingInitialData}, [](ModelState& state) {
                state.auth.value = AppModel::Auth::SignedOut{};
                state.loadingInitialData = false;
            });
        }
        MainWindowView window(context);
        window.resize(1180, 760);
        window.show();
        QWidget* opened = test.open(context, window);
        // Lets focus changes that were put off until after showing take effect.
        QApplication::processEvents();
        if (!test.typesInto.isEmpty()) {
            QWidget* focus = opened->focusWidget();
            ASSERT_NE(focus, nullptr);
            auto* target = UITest::child<QWidget>(*opened, test.typesInto);
            // An `AuthField` wraps its line edit, so the focus sits on a child of the named
            // widget; `libraryQuery` is the line edit itself. Both forms are accepted.
            EXPECT_TRUE(focus == target || target->isAncestorOf(focus))
                << "focus on " << focus->metaObject()->className() << " " << focus->objectName().toStdString();
        }
        for (QWidget* stop : opened->findChildren<QScrollArea*>()) {
            // `findChildren` also descends into sheets that are children of the window, so areas
            // in another window are left out, as are hidden ones.
            if (!stop->isVisible() || stop->window() != opened->window())
                continue;
            // The policy is a set of bits. A Qt scroll area starts with `StrongFocus`, which
            // includes `TabFocus`, so it fails here unless its policy was changed.
            EXPECT_FALSE(stop->focusPolicy() & Qt::TabFocus) << stop->objectName().toStdString();
        }
    }
}

TEST(SidebarLibrary, ProjectsPageHintsFiltersAndChoosesAProject)
{
    UITest::FakeUIContext context;
    signIn(context, MacRole::Client, ClientExecutionMode::Local);
    // The workspace alone does not count as a project of the user's: the hint is still shown with
    // this one entry.
    context.mirror.apply({ModelField::Host},
        [](ModelState& state) { state.host.projects = {project("workspace", "Workspace", "/w")}; });
    QWidget window;
    window.show();
    std::vector<LandingRequest> drafts;
    auto* library = SidebarLibrary::openSheet(
        context, SidebarDestination::Projects, [](std::string) {},
        [&](LandingRequest request) { drafts.push_back(request); }, &window);
    EXPECT_EQ(library->size(), QSize(600, 530));
    EXPECT_EQ(library->windowModality(), Qt::WindowModal);
    auto* hint = UITest::child<QWidget>(*library, "libraryHint");
    EXPECT_TRUE(hint->isVisible());
    UITest::saveArtifact(UITest::grab(*library), "library-projects-empty");

    // The sheet stays open during this change and must rebuild its rows and drop the hint without
    // being reopened.
    context.mirror.apply({ModelField::Host}, [](ModelState& state) {
        state.host.projects.push_back(project("d", "demo", "/d"));
        state.host.projects.push_back(project("o", "other", "/o"));
    });
    EXPECT_FALSE(hint->isVisible());
    // The filter ignores case: "DEMO" keeps "demo" and leaves out "other".
    UITest::child<QLineEdit>(*library, "libraryQuery")->setText("DEMO");
    EXPECT_EQ(rowNames(*library, "project-"), QStringList{"demo"});
    // The row's object name is "project-" followed by the project's id, not its name.
    QTest::mouseClick(library->findChild<QPushButton*>("project-d"), Qt::LeftButton);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].projectID, "d");
    // Choosing a project sets no prompt; the request carries only where the session is to run.
    EXPECT_EQ(drafts[0].prompt, std::nullopt);

    QTest::keyClick(UITest::child<QLineEdit>(*library, "libraryQuery"), Qt::Key_Escape);
    EXPECT_FALSE(library->isVisible());
}

TEST(SidebarLibrary, ExploreLeavesThePromptAndClosesTheSheet)
{
    UITest::FakeUIContext context;
    signIn(context, MacRole::Client, ClientExecutionMode::Local);
    MainWindowView view(context);
    view.show();
    view.sidebar()->openLibrary(SidebarDestination::Explore);
    // A `QPointer` turns null when its object is deleted, which the last check relies on. A plain
    // pointer could not tell.
    QPointer<SidebarLibrary> library = view.findChild<SidebarLibrary*>("sidebarLibrary");
    ASSERT_TRUE(library);
    UITest::saveArtifact(UITest::grab(*library), "library-explore");
    QPushButton* explain = nullptr;
    // The starting points share one object name, so the right one is picked by its accessible
    // name.
    for (QPushButton* button : library->findChildren<QPushButton*>("startingPoint"))
        if (button->accessibleName() == "Explain a concept")
            explain = button;
    ASSERT_NE(explain, nullptr);
    QTest::mouseClick(explain, Qt::LeftButton);
    // The new-session screen took the prompt into its empty draft.
    EXPECT_FALSE(view.landingRequests().current());
    auto* screen = view.findChild<NewSessionScreenView*>();
    ASSERT_TRUE(screen);
    // The prompt ends in a colon and a blank, ready for the user to type on.
    EXPECT_EQ(screen->card()->editor()->toPlainText(), "Explain a concept: ");
    EXPECT_EQ(screen->model().projectId, "workspace");
    EXPECT_TRUE(view.navigation().composingNew);
    // Delivers the sheet's own deletion, so the check below proves that it is gone and not just
    // hidden.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(library);
}

TEST(SidebarLibrary, ProxyClientListsABoundLocalFolderOnceUnderTheLocalName)
{
    UITest::FakeUIContext context;
    signIn(context, MacRole::Client, ClientExecutionMode::Proxy);
    context.mirror.apply({ModelField::Host, ModelField::Sync, ModelField::LocalDeviceId,
                             ModelField::UpstreamProxyPairing},
        [](ModelState& state) {
            // The local project's path is what links it to a binding below; its name differs from
            // the binding's on purpose.
            state.host.projects = {project("workspace", "Workspace", "/w"), project("l1", "Local", "/home/local")};
            state.localDeviceId = "me";
            AmbrelClient::Pairing pairing;
            // The paired proxy: only bindings with this id can add rows.
            pairing.macDeviceId = "proxy-1";
            state.upstreamProxyPairing = pairing;
            // Every binding belongs to this device, "me", so they differ only in name, path and
            // proxy.
            auto bind = [](std::string id, std::string name, std::string path, std::string proxy) {
                Ambrel::Sync::Bindings::ProjectSyncBinding binding;
                binding.projectID = std::move(id);
                binding.name = std::move(name);
                binding.localPath = std::move(path);
                binding.proxyID = std::move(proxy);
                binding.clientID = "me";
                return binding;
            };
            const std::string task = "0f8a4c8e-1b7c-4b86-9b59-2d3c7a1e5f10";
            // `sync` is optional and has to hold a value before its bindings can be set.
            state.sync = SyncState{};
            // One row is left. "p1" has the path of "l1", so the two share a row under the local
            // name. "p2" is a task folder, named by a bare id under "Tasks", and gets none. "p3"
            // belongs to "proxy-2", which is not the paired proxy. The workspace is not listed
            // either.
            state.sync->bindings = {bind("p1", "Proxy name", "/home/local", "proxy-1"),
                bind("p2", task, "/t/Tasks/" + task, "proxy-1"), bind("p3", "Elsewhere", "/e", "proxy-2")};
        });
    QWidget window;
    window.show();
    auto* library = SidebarLibrary::openSheet(
        context, SidebarDestination::Projects, [](std::string) {}, [](LandingRequest) {}, &window);
    EXPECT_EQ(rowNames(*library, "project-"), QStringList{"Local"});
    library->reject();
}

// A session that streams or a sync changes the summaries under an open search: the highlight
// stays on the session the user moved to, and only typing starts it at the top again.
TEST(SidebarLibrary, SearchKeepsTheHighlightedSessionAcrossSummaryChanges)
{
    UITest::FakeUIContext context;
    signIn(context, MacRole::Client, ClientExecutionMode::Local);
    auto session = [](std::string id, std::string title) {
        auto summary = ChatScreenFixtures::summary();
        summary.id = std::move(id);
        summary.title = std::move(title);
        return summary;
    };
    context.mirror.apply({ModelField::Summaries}, [&](ModelState& state) {
        state.summaries = {session("s1", "Alpha"), session("s2", "Beta"), session("s3", "Gamma"),
            session("s4", "Delta")};
    });
    QWidget window;
    window.show();
    std::vector<std::string> opened;
    auto* library = SidebarLibrary::openSheet(
        context, SidebarDestination::Search, [&](std::string id) { opened.push_back(id); },
        [](LandingRequest) {}, &window);
    auto* query = UITest::child<QLineEdit>(*library, "libraryQuery");
    auto* results = library->findChild<SessionSearchList*>();
    // The rows arrive some time after the sheet opens, so this polls for them; the minute is an
    // upper limit, not a fixed delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return results->rows() == 4; }, 60'000));
    // The highlight starts on the first row, "s1"; two steps down take it over "s2" to "s3".
    QTest::keyClick(query, Qt::Key_Down);
    QTest::keyClick(query, Qt::Key_Down);

    // A new session on top and Gamma's reply moving it up: the rows change under the highlight.
    context.mirror.apply({ModelField::Summaries}, [&](ModelState& state) {
        // "s3" moves from position 2 to position 1. A highlight kept by position would now be on
        // "s1", so only one kept by session passes.
        state.summaries = {session("s5", "Epsilon"), session("s3", "Gamma"), session("s1", "Alpha"),
            session("s2", "Beta"), session("s4", "Delta")};
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return results->rows() == 5; }, 60'000));
    // Only the status changes: the entries are the same.
    context.mirror.apply({ModelField::Summaries},
        [](ModelState& state) { state.summaries[0].status = SessionStatus::Running; });
    // The status change leaves five rows, so there is no new count to wait for. Return opens the
    // highlighted session through the callback.
    QTest::keyClick(query, Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<std::string>{"s3"});

    QTest::keyClicks(query, "l");
    // "Epsilon", "Alpha" and "Delta" contain an "l"; "Gamma" and "Beta" do not. The highlighted
    // session drops out, and the top row is now "s5".
    ASSERT_TRUE(QTest::qWaitFor([&] { return results->rows() == 3; }, 60'000));
    QTest::keyClick(query, Qt::Key_Return);
    EXPECT_EQ(opened, (std::vector<std::string>{"s3", "s5"})) << "typing starts at the top";
    library->reject();
}

TEST(StatusMark, ColoursOfTheMarksInBothAppearances)
{
    ThemeAfterwards restore;
    // A status, the appearance it is drawn in, and the red, green and blue expected at the mark's
    // centre.
    struct Case {
        SessionStatus status;
        AppearanceChoice appearance;
        std::tuple<int, int, int> centre;
    };
    const Case cases[] = {
        {SessionStatus::Error, AppearanceChoice::Light, {217, 59, 59}},
        {SessionStatus::Error, AppearanceChoice::Dark, {255, 107, 107}},
        {SessionStatus::Waiting, AppearanceChoice::Light, {242, 189, 51}},
    };
    for (const Case& testCase : cases) {
        // The appearance is chosen before the mark is made, so the test covers the colours and not
        // a change of theme under a live mark.
        Theme::get().setChoice(testCase.appearance);
        StatusMark mark;
        mark.render(StatusMarkLook::make(testCase.status));
        // A single pixel is compared exactly. It is taken at (6, 6), inside the mark and away from
        // its softened edge.
        EXPECT_EQ(UITest::pixel(UITest::grab(mark), QPoint(6, 6)), testCase.centre);
    }
}

TEST(StatusMark, RunningBreathesWhileShownAndHoldsStillWithReducedMotion)
{
    ThemeAfterwards restore;
    QWidget window;
    // Gives the mark a filled background, so the pixels compared further down do not depend on
    // what lies behind the window.
    window.setAutoFillBackground(true);
    auto* mark = new StatusMark(&window);
    mark->render(StatusMarkLook::make(SessionStatus::Running));
    EXPECT_FALSE(mark->isBreathing()) << "not shown yet";
    window.show();
    // Showing the window is enough to start the motion; `render` is not called again.
    EXPECT_TRUE(mark->isBreathing());
    mark->render(StatusMarkLook::make(SessionStatus::Waiting));
    EXPECT_FALSE(mark->isBreathing()) << "the amber dot stands still";

    // Set while the amber dot is shown, so the running look that follows has to respect the
    // setting from its start.
    Theme::get().setReduceMotion(true);
    mark->render(StatusMarkLook::make(SessionStatus::Running));
    EXPECT_FALSE(mark->isBreathing());
    // Compares what is really drawn, a second apart, in addition to what `isBreathing` reports.
    const auto before = UITest::pixel(UITest::grab(window), QPoint(6, 6));
    QTest::qWait(1000);
    EXPECT_EQ(UITest::pixel(UITest::grab(window), QPoint(6, 6)), before);
    UITest::saveArtifact(UITest::grab(window), "status-mark-running-still");
}

TEST(SessionRow, ShowsTheTitleTheBadgeAndTheTooltip)
{
    SessionRow row;
    // The values are given by position: the id, the mark, "claude", the title, the text for the
    // folder badge and the row's tooltip.
    SessionRowViewModel model{"s1", StatusMarkLook::make(SessionStatus::Error), "claude", "Fix the build", "Project folder · App",
        "App · Just now"};
    row.render(model);
    row.resize(260, 24);
    row.show();
    EXPECT_EQ(row.toolTip(), "App · Just now");
    auto* badge = UITest::child<QLabel>(row, "folderBadge");
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->toolTip(), "Project folder · App");
    // The spoken name is a fixed phrase, while the tooltip carries the model's text.
    EXPECT_EQ(badge->accessibleName(), "Project folder linked");
    UITest::saveArtifact(UITest::grab(row), "session-row");
    // Rendering again on the same row must also undo what the earlier model showed: without a
    // badge text the label has to hide.
    model.folderBadge.reset();
    row.render(model);
    EXPECT_FALSE(badge->isVisible());
}
