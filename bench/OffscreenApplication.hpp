#pragma once

// The Qt application of a benchmark of the windows: offscreen, in the light appearance, made on
// the first call.

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QApplication>

inline void startOffscreenApplication()
{
    static int argc = 1;
    static char name[] = "ambrel-bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: Qt's own statics may go first at exit.
    static auto* application = new QApplication(argc, argv);
    (void)application;
    Ambrel::UI::Theme::get().setChoice(Ambrel::UI::AppearanceChoice::Light);
}
