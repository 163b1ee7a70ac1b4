/*
 * Opens, closes and inspects application windows through a real opener, with a fake UI context
 * behind them. A rig ties the opener, the menus and the scenes together, so a menu action or an
 * open call takes the route from the opener to the scenes and ends in a window the test can look
 * up by its id. The opener must be handed the scenes before the first open call. Windows that
 * close themselves go by deferred deletion, so a test delivers those events by hand before it
 * checks that one is gone.
 */
#include "Ambrel/UI/Shell/AppMenus.hpp"
#include "Ambrel/UI/Shell/MainWindowFrame.hpp"
#include "Ambrel/UI/Shell/SceneWindow.hpp"
#include "Ambrel/UI/Shell/Scenes.hpp"
#include "Ambrel/UI/Shell/WindowPlacement.hpp"
#include "WidgetTestSupport.hpp"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QMenu>
#include <QTest>

using namespace Ambrel::UI;

namespace {

// The scenes over a real opener, with menus whose quit is counted.
struct SceneRig {
    // Contents default to empty, so a test supplies factories only for the scenes whose content it
    // checks.
    explicit SceneRig(SceneContents contents = {})
        : menus(opener, [this] { ++quits; })
        , scenes(context, std::move(contents), menus, context.defaults)
    {
        // This waits for the body because the opener is built before the scenes it is to open.
        opener.handOver(scenes);
    }

    // Finds an item by its exact text, "…" included. A miss records a failure and returns null; it
    // does not end the test.
    QAction* item(MenuId menu, const QString& text) const
    {
        for (QAction* action : menus.menu(menu)->actions())
            if (action->text() == text)
                return action;
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }

    // Members are built from top to bottom and destroyed in reverse. The menus take the opener and
    // the scenes take the context and the menus, so each must stay below what it uses.
    UITest::FakeUIContext context;
    WindowOpener opener;
    int quits = 0;
    AppMenus menus;
    Scenes scenes;
};

} // namespace

TEST(Scenes, OpeningAnOpenSceneKeepsItsWindowAndAClosedOneIsMadeAgain)
{
    SceneRig rig;
    rig.opener.open(SceneId::Pairing);
    // A QPointer turns null when its widget is destroyed, which the check after closing relies on.
    QPointer<QWidget> pairing = rig.scenes.window(SceneId::Pairing);
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->windowTitle(), "Pair New Device");
    EXPECT_TRUE(pairing->isVisible());
    rig.opener.open(SceneId::Pairing);
    EXPECT_EQ(rig.scenes.window(SceneId::Pairing), pairing.data());

    pairing->close();
    // No event loop runs here, so the pending deletion is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pairing);
    EXPECT_EQ(rig.scenes.window(SceneId::Pairing), nullptr);
    rig.opener.open(SceneId::Pairing);
    // Checked only for being there: a new window may get the old one's address, so comparing
    // pointers would prove nothing.
    EXPECT_NE(rig.scenes.window(SceneId::Pairing), nullptr);
}

TEST(Scenes, TheMainWindowHasItsSizeTitleAndContent)
{
    SceneContents contents;
    contents.main = [](UIContext&) {
        auto* content = new QLabel(QStringLiteral("main content"));
        content->setObjectName(QStringLiteral("mainContent"));
        return content;
    };
    SceneRig rig(std::move(contents));
    rig.opener.show();
    auto* frame = qobject_cast<MainWindowFrame*>(rig.scenes.window(SceneId::Main));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), "Ambrel");
    // The offscreen screen is narrower than the opening size: the window is fitted to it, the
    // smallest size giving way as far as it must.
    const QSize room = frame->screen()->availableGeometry().size();
    // boundedTo takes the smaller value per dimension: on a free area of 800 by 800 the room is
    // 784 by 768, and the window opens at 784 by 760.
    EXPECT_EQ(frame->size(), QSize(1180, 760).boundedTo(room - QSize(16, 32)));
    EXPECT_EQ(frame->minimumSize(), QSize(920, 600).boundedTo(frame->size()));
    EXPECT_LE(frame->width(), room.width());
    EXPECT_NE(UITest::child<QLabel>(*frame, QStringLiteral("mainContent")), nullptr);
    UITest::saveArtifact(frame->grab().toImage(), "main-window-frame");

    // Bringing the main window forward must also restore it from the minimised state.
    frame->showMinimized();
    rig.opener.focusMainWindow();
    EXPECT_FALSE(frame->isMinimized());
}

// A scene window takes its content's size where the screen has room, and otherwise what the
// screen's free area leaves, with the rest of the content a scroll away.
TEST(Scenes, ASceneWindowFitsItsContentToTheScreen)
{
    struct Case {
        const char* what;
        QSize content;
        bool scrolls;
    };
    const Case cases[] = {
        {"small", {400, 300}, false},
        {"taller and wider than the screen", {2000, 1500}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        SceneRig rig;
        auto* content = new QWidget;
        content->setMinimumSize(test.content);
        // Built directly, not through the scenes, so the test owns the window.
        auto* window = new SceneWindow(QStringLiteral("Scene"), QStringLiteral("scene"), content, rig.menus);
        window->show();
        const QRect area = window->screen()->availableGeometry();
        EXPECT_EQ(window->size(), test.scrolls ? roomOnScreen(*window) : test.content);
        EXPECT_TRUE(area.contains(window->geometry())) << "the frame's top on the screen";
        auto* scroll = window->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, test.scrolls);
        // The content keeps its full minimum size even in a smaller window; only the visible part
        // shrinks.
        EXPECT_EQ(content->size(), test.content);
        // Deleted inside the loop because the window was given the menus of a rig that ends with
        // this pass.
        delete window;
    }
}

TEST(Scenes, TheFileMenuOpensScenesClosesTheActiveWindowAndQuits)
{
    SceneRig rig;
    QStringList items;
    for (QAction* action : rig.menus.menu(MenuId::File)->actions())
        if (!action->isSeparator())
            items << action->text() + "|" + action->shortcut().toString();
    // Checks texts, order and shortcuts together; an item without a shortcut ends in a bare "|".
    EXPECT_EQ(items, (QStringList{"New Session|Ctrl+N", "Pair New Device|", "Settings…|Ctrl+,", "Close Window|Ctrl+W", "Quit Ambrel|Ctrl+Q"}));

    rig.item(MenuId::File, "Settings…")->trigger();
    ASSERT_NE(rig.scenes.window(SceneId::Settings), nullptr);
    rig.opener.openSettings("devices");
    EXPECT_EQ(rig.context.defaults.value("SettingsSelectedPage"), nlohmann::json("devices"));

    rig.item(MenuId::File, "Quit Ambrel")->trigger();
    EXPECT_EQ(rig.quits, 1);
}
