/*
 * Shows the panel around content narrower and wider than usual and checks its size, its corner,
 * and that Escape hides it without ending its use.
 */
#include "Ambrel/UI/Shell/StatusPanelWindow.hpp"
#include "WidgetTestSupport.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace Ambrel::UI;

TEST(StatusPanelWindow, OpensAtTheWorkAreasTopRightAndEscapeClosesIt)
{
    for (int contentWidth : {120, 600}) {
        SCOPED_TRACE(contentWidth);
        auto* content = new QWidget;
        content->setMinimumSize(contentWidth, 180);
        StatusPanelWindow panel(content);
        panel.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        const QRect workArea = QGuiApplication::primaryScreen()->availableGeometry();
        // Content minimums of 120 and 600 must both give this one constant width.
        EXPECT_EQ(panel.width(), StatusPanelWindow::panelWidth);
        EXPECT_GE(panel.height(), 180);
        EXPECT_EQ(panel.geometry().topRight(), workArea.topRight());

        QTest::keyClick(&panel, Qt::Key_Escape);
        EXPECT_FALSE(panel.isVisible());
        // The same object is presented again after Escape.
        panel.present();
        EXPECT_TRUE(panel.isVisible());
    }
}
