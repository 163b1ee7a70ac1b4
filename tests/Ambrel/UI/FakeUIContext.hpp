#pragma once

#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Kit/UIPreferences.hpp"
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"
#include "Foundation/Date.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/DesktopNotifier.hpp"
#include "Platform/FileRevealer.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace UITest {

// Each call as a line: "show", "open main", "settings devices", "settings", "focus".
class RecordingWindowOpener : public Ambrel::UI::WindowOpener {
public:
    void show() override { calls.push_back("show"); }
    void open(Ambrel::UI::SceneId scene) override
    {
        switch (scene) {
        case Ambrel::UI::SceneId::Main:
            calls.push_back("open main");
            return;
        case Ambrel::UI::SceneId::Pairing:
            calls.push_back("open pairing");
            return;
        case Ambrel::UI::SceneId::Settings:
            calls.push_back("open settings");
            return;
        }
    }
    void openSettings(std::optional<std::string> page) override
    {
        calls.push_back(page ? "settings " + *page : "settings");
    }
    void focusMainWindow() override { calls.push_back("focus"); }

    std::vector<std::string> calls;
};

// Keeps what it is asked to show; any thread.
class RecordingNotifier : public Platform::DesktopNotifier {
public:
    void notify(Platform::DesktopNotification notification) override
    {
        std::lock_guard lock(mutex_);
        notifications_.push_back(std::move(notification));
    }
    std::vector<Platform::DesktopNotification> notifications() const
    {
        std::lock_guard lock(mutex_);
        return notifications_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Platform::DesktopNotification> notifications_;
};

class RecordingBrowser : public Platform::BrowserOpener {
public:
    void open(const std::string& url) override { opened.push_back(url); }
    std::vector<std::string> opened;
};

class RecordingRevealer : public Platform::FileRevealer {
public:
    void reveal(const std::filesystem::path& item) override { revealed.push_back(item); }
    std::vector<std::filesystem::path> revealed;
};

// A context for one view under test: a mirror the test fills with `mirror.apply`, actions
// that record, recording opener, notifier, browser and revealer, a worker on a small pool, preferences
// in a temporary file and a clock that stands at `now` until the test moves it.
class FakeUIContext {
public:
    FakeUIContext()
        : defaults(folder.path() / "defaults.json")
        , preferences(defaults)
        , context{mirror, *actions, windows, notifier, worker, preferences, browser, revealer, [this] { return now; },
              [this] { ++quits; }}
    {
    }
    ~FakeUIContext() { pool.join(); }

    operator Ambrel::UI::UIContext&() { return context; }

    TestSupport::TemporaryFolder folder;
    boost::asio::thread_pool pool{2};
    Ambrel::UI::ModelMirror mirror;
    std::unique_ptr<Ambrel::UI::ModelActions> actions = Ambrel::UI::ModelActions::recording();
    RecordingWindowOpener windows;
    RecordingNotifier notifier;
    Ambrel::UI::UIWorker worker;
    Platform::UserDefaults defaults;
    Ambrel::UI::UIPreferences preferences;
    RecordingBrowser browser;
    RecordingRevealer revealer;
    // 2026-01-01 00:00:00 UTC.
    Foundation::Date now{1767225600};
    int quits = 0;
    Ambrel::UI::UIContext context;
};

} // namespace UITest
