#pragma once

#include "Foundation/Date.hpp"

#include <functional>
#include <string>

namespace Platform {
class BrowserOpener;
class DesktopNotifier;
class FileRevealer;
} // namespace Platform

namespace Ambrel::UI {

class ModelActions;
class ModelFeed;
class ModelMirror;
class UIPreferences;
class UIWorker;
class WindowOpener;

// What every view is given: the model's mirror and actions, the window opener, the desktop's
// notifier, browser and file manager, the background worker, the windows' preferences, the clock and the
// way out. Views keep the reference; its owner outlives them.
struct UIContext {
    ModelMirror& mirror;
    ModelActions& actions;
    WindowOpener& windows;
    Platform::DesktopNotifier& notifier;
    UIWorker& worker;
    UIPreferences& preferences;
    Platform::BrowserOpener& browser;
    Platform::FileRevealer& revealer;
    std::function<Foundation::Date()> now;
    // Starts the quit road; nothing where no program runs.
    std::function<void()> quit = [] {};
    // Follows the open chat's timeline; none where no model feeds the windows.
    ModelFeed* feed = nullptr;
    // What the program did about the local service at its start, shown under the sign-in
    // form; empty when it did nothing.
    std::string localServiceNote = {};
};

} // namespace Ambrel::UI
