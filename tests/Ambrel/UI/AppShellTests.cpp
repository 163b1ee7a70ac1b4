#include "Ambrel/UI/Shell/AppShell.hpp"
#include "Ambrel/UI/Shell/MainWindowFrame.hpp"
#include "ModelBridgeRig.hpp"
#include "WidgetTestSupport.hpp"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace Ambrel::UI;

TEST(AppShell, OpensTheMainWindowAndEndsItsLoopWhenTerminatedFromAnotherThread)
{
    UITest::ModelBridgeRig rig;
    TestSupport::TemporaryFolder folder;
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    std::atomic<int> quits = 0;
    auto shell = std::make_unique<AppShell>(rig.fixture.model, rig.context.get_executor(), [&] { ++quits; }, defaults);
    QCoreApplication::processEvents();
    auto* frame = qobject_cast<MainWindowFrame*>(shell->scenes().window(SceneId::Main));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());

    // The quit road ends on a model thread; the GUI thread's loop must end by itself.
    const auto terminate = shell->terminator();
    QTimer::singleShot(0, [&] { std::thread(terminate).join(); });
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    deadline.start(30000);
    QApplication::exec();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(quits, 0);

    shell.reset();
    // Once the shell is gone, a late terminate or show is dropped.
    terminate();
    QCoreApplication::processEvents();
}
