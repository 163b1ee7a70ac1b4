// The execution mode chooser and the settings page that holds it.
#include "Ambrel/App/AppModelTestAccess.hpp"
#include "Ambrel/UI/Kit/DesignHeader.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/MenuBar/ClientModeSelectionView.hpp"
#include "Ambrel/UI/MenuBar/ClientModeSettingsView.hpp"
#include "Ambrel/UI/ModelBridgeRig.hpp"
#include "Ambrel/UI/Shell/ModelFeed.hpp"
#include "WidgetTestSupport.hpp"

#include <QDialog>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

using namespace Ambrel::UI;
using Ambrel::Host::ClientExecutionMode;

namespace {

// Puts a signed-in client state straight into the mirror, with no model behind it. Both fields are
// listed and changed in one apply, so no view is built from a mode without its sign-in. A mode of
// nullopt stands for a client that has chosen nothing yet.
void storeMode(UITest::FakeUIContext& context, std::optional<ClientExecutionMode> mode)
{
    context.mirror.apply({ModelField::Mode, ModelField::Auth}, [mode](ModelState& state) {
        state.mode = Ambrel::Host::ExecutionMode(AmbrelProtocol::MacRole::Client, mode);
        state.auth.value = Ambrel::App::AppModel::Auth::SignedIn{};
    });
}

} // namespace

TEST(ClientModeSelectionView, ApplyWaitsForAnotherModeAndEscapeClosesTheSheet)
{
    UITest::FakeUIContext context;
    storeMode(context, ClientExecutionMode::Local);
    QWidget window;
    window.show();
    // A QPointer turns null when its object is deleted, which is how the last line of the test can
    // tell that the closed sheet is really gone.
    QPointer<QDialog> sheet = ClientModeSelectionView::openSheet(context, &window);
    auto* apply = UITest::child<QPushButton>(*sheet, "modePrimary");
    auto* local = UITest::child<QPushButton>(*sheet, "modeRow-local");
    auto* proxy = UITest::child<QPushButton>(*sheet, "modeRow-proxy");
    EXPECT_EQ(apply->text(), "Apply and Restart");
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(local->accessibleDescription(), "Selected");

    // The button follows the difference between the picked and the stored mode, not whether a row
    // was clicked: Local is stored, so Proxy enables it and going back to Local disables it again.
    QTest::mouseClick(proxy, Qt::LeftButton);
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(proxy->accessibleDescription(), "Selected");
    EXPECT_EQ(local->accessibleDescription(), "Not selected");
    QTest::mouseClick(local, Qt::LeftButton);
    EXPECT_FALSE(apply->isEnabled());
    QTest::mouseClick(proxy, Qt::LeftButton);
    QTest::mouseClick(apply, Qt::LeftButton);
    // One entry also proves that the three clicks on rows asked for nothing. The fake only records
    // the call, so the sheet is still open for the Escape below.
    EXPECT_EQ(context.actions->recorded(), std::vector<std::string>{"switchClientMode"});
    UITest::saveArtifact(UITest::grab(*sheet), "mode-sheet");

    // The key goes to a row inside the sheet, so it has to travel up to the dialog to close it.
    QTest::keyClick(proxy, Qt::Key_Escape);
    // A deferred delete is only a posted event, and no event loop runs here to deliver it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);
}

TEST(ClientModeSelectionView, AFailedRestartShowsTheReasonInDangerAndTheViewWorksAgain)
{
    // The real model, whose restart cannot start its shell.
    UITest::ModelBridgeRig rig;
    UITest::FakeUIContext fake;
    ModelMirror mirror;
    ModelFeed feed(rig.fixture.model, mirror);
    ModelActions actions(rig.fixture.model);
    UIContext context{mirror, actions, fake.windows, fake.notifier, fake.worker, fake.preferences, fake.browser, fake.revealer,
        [&] { return fake.now; }};
    int quits = 0;
    rig.onMain([&] {
        auto& model = rig.model();
        // The shell's path lies in the temporary folder, where this test creates no such file, so
        // starting it fails. The quit callback only counts, so even a wrong quit would leave the
        // test process running.
        model.setRelauncher(std::make_shared<Ambrel::App::Relauncher>(Ambrel::App::Relauncher{
            fake.defaults, ::getpid(), "/bin/true", {}, [&] { ++quits; }, fake.folder.path() / "no-shell"}));
        AmbrelClient::User user;
        user.id = "u1";
        Ambrel::App::AppModelTestAccess::account(model).auth.set(
            Ambrel::App::AppModel::Auth{Ambrel::App::AppModel::Auth::SignedIn{user}});
    });
    // Attach, an empty turn on the model's side, then deliver: the sign-in set above should be in
    // the mirror before the view is built from it.
    feed.attach();
    rig.onMain([] {});
    rig.deliver();

    ClientModeSelectionView view(context, ClientModeSelectionView::Variant::Change);
    view.resize(620, 560);
    view.show();
    auto* proxy = UITest::child<QPushButton>(view, "modeRow-proxy");
    auto* apply = UITest::child<QPushButton>(view, "modePrimary");
    auto* error = UITest::child<WrapLabel>(view, "modeError");
    EXPECT_FALSE(error->isVisible());
    QTest::mouseClick(proxy, Qt::LeftButton);
    QTest::mouseClick(apply, Qt::LeftButton);

    // The restart really runs and reports back later, hence the long limit; everything below
    // depends on the error being there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 60'000));
    const std::string prefix = "Could not restart Ambrel. Your mode was not changed: ";
    EXPECT_EQ(error->text().toStdString().substr(0, prefix.size()), prefix);
    // The prefix alone would pass the line above, so the text must also be longer: a reason
    // follows.
    EXPECT_GT(error->text().size(), qsizetype(prefix.size()));
    EXPECT_EQ(error->palette().color(QPalette::WindowText), Theme::get().color(Palette::danger));
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_TRUE(proxy->isEnabled());
    EXPECT_FALSE(view.findChild<QProgressBar*>()->isVisible());
    // The failed switch leaves no stored mode behind and never reaches the quit callback.
    EXPECT_EQ(fake.defaults.value(std::string(Ambrel::Host::executionModeDefaultsKey)), std::nullopt);
    EXPECT_EQ(quits, 0);
    // Wrapped lines take the height they need: the content scrolls rather than being cut.
    QCoreApplication::sendPostedEvents();
    const auto* detail = UITest::child<QPushButton>(view, "modeRow-local");
    EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    EXPECT_GE(error->height(), error->heightForWidth(error->width()));
    UITest::saveArtifact(UITest::grab(view), "mode-failed-restart");
    feed.detach();
}

TEST(ClientModeSelectionView, EverythingWaitsWhileASwitchRuns)
{
    UITest::FakeUIContext context;
    storeMode(context, ClientExecutionMode::Local);
    ClientModeSelectionView view(context, ClientModeSelectionView::Variant::Change);
    view.show();
    auto* proxy = UITest::child<QPushButton>(view, "modeRow-proxy");
    QTest::mouseClick(proxy, Qt::LeftButton);
    // Apply was not clicked: the lock comes from the mirrored flag alone, so it must hold whoever
    // started the switch.
    context.mirror.apply({ModelField::SwitchingClientMode}, [](ModelState& state) { state.switchingClientMode = true; });
    EXPECT_FALSE(UITest::child<QPushButton>(view, "modePrimary")->isEnabled());
    EXPECT_FALSE(UITest::child<QPushButton>(view, "modeCancel")->isEnabled());
    EXPECT_TRUE(view.findChild<QProgressBar*>()->isVisible());
    // The click must not move the choice while the switch runs.
    QTest::mouseClick(UITest::child<QPushButton>(view, "modeRow-local"), Qt::LeftButton);
    EXPECT_EQ(proxy->accessibleDescription(), "Selected");
}

TEST(ClientModeSettingsView, SignedOutItAsksForASignInAndWithoutAModeItIsTheFirstChoice)
{
    UITest::FakeUIContext context;
    context.mirror.apply({ModelField::Auth}, [](ModelState& state) {
        state.auth.value = Ambrel::App::AppModel::Auth::SignedOut{};
    });
    ClientModeSettingsView page(context);
    EXPECT_NE(page.findChild<DesignHeader*>(), nullptr);
    EXPECT_EQ(page.findChild<ClientModeSelectionView*>(), nullptr);

    // The same page swaps its content when the mirror changes. No events are processed before the
    // next check, so the old header must have left the widget tree by the time apply returns; a
    // pending delete alone would still let findChild find it.
    storeMode(context, std::nullopt);
    EXPECT_EQ(page.findChild<DesignHeader*>(), nullptr);
    auto* continuing = UITest::child<QPushButton>(page, "modePrimary");
    EXPECT_EQ(continuing->text(), "Continue");
    EXPECT_FALSE(continuing->isEnabled());
    // With no stored mode there is nothing to go back to, so no Cancel exists.
    EXPECT_EQ(page.findChild<QPushButton*>("modeCancel"), nullptr);
}
