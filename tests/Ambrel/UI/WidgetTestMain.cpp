// Widget tests run on Qt's offscreen platform with a pinned style, font and resolution, in the
// light appearance, so that what they draw is the same on every machine.
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    // No desktop portal or other session service reaches these tests.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    Ambrel::UI::Theme::get().setChoice(Ambrel::UI::AppearanceChoice::Light);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
