/*
 * Checks when and in which order a WindowOpener opens, restores and raises the main window. A
 * recording window system writes each call as a line and queues deferred calls, so a test decides
 * when the system gets its turn. Each test hands this recorder to an opener, makes requests and
 * compares the lines. Asking to show the main window before the hand-over leaves one pending show,
 * while other scenes asked for that early are dropped.
 */
#include "Ambrel/UIModels/Shell/WindowOpener.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Ambrel::UI;

namespace {

// A window system that writes each call as a line and runs deferred calls when told.
class RecordingSceneWindows : public SceneWindows {
public:
    void openScene(SceneId scene) override
    {
        calls.push_back(scene == SceneId::Main ? "open main" : scene == SceneId::Pairing ? "open pairing" : "open settings");
        // Opening sets the flag at once, so a deferred focus finds a main window to raise.
        if (scene == SceneId::Main)
            hasMain = true;
    }
    void openSettingsPage(std::optional<std::string> page) override { calls.push_back("settings " + page.value_or("-")); }
    void later(std::function<void()> call) override { deferred.push_back(std::move(call)); }
    bool hasMainWindow() const override { return hasMain; }
    bool isMainWindowMinimised() const override { return minimised; }
    void restoreMainWindow() override
    {
        calls.push_back("restore");
        minimised = false;
    }
    void raiseMainWindow() override { calls.push_back("raise"); }
    void showWaitingSession() override { calls.push_back("waiting"); }

    // Gives the window system its turn.
    void runDeferred()
    {
        // The queue is moved out before it runs, so a call that defers another one adds it to the
        // next turn and does not grow the vector being walked. The local name hides the member
        // with the recorded lines, which the deferred calls still write to.
        auto calls = std::move(deferred);
        deferred.clear();
        for (auto& call : calls)
            call();
    }

    std::vector<std::string> calls;
    std::vector<std::function<void()>> deferred;
    bool hasMain = false;
    bool minimised = false;
};

using Lines = std::vector<std::string>;

} // namespace

TEST(WindowOpener, ShowsAskedForBeforeTheHandOverOpenTheMainWindowOnce)
{
    struct Case {
        const char* name;
        int earlyShows;
        Lines expected;
    };
    const Case cases[] = {
        {"none", 0, {}},
        {"one", 1, {"open main", "raise"}},
        {"two", 2, {"open main", "raise"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        WindowOpener opener;
        RecordingSceneWindows windows;
        for (int index = 0; index < testCase.earlyShows; ++index)
            opener.show();
        // The pending show is a flag and not a count: two early shows end in the same two lines as
        // one.
        EXPECT_EQ(opener.pendingShow(), testCase.earlyShows > 0);
        opener.handOver(windows);
        EXPECT_FALSE(opener.pendingShow());
        windows.runDeferred();
        EXPECT_EQ(windows.calls, testCase.expected);
    }
}

TEST(WindowOpener, FocusesOnlyAfterTheWindowSystemHadItsTurn)
{
    WindowOpener opener;
    RecordingSceneWindows windows;
    opener.handOver(windows);
    opener.show();
    // The raise is still queued here; only the opening happens within the call.
    EXPECT_EQ(windows.calls, Lines{"open main"});
    windows.runDeferred();
    EXPECT_EQ(windows.calls, (Lines{"open main", "raise"}));
}

TEST(WindowOpener, FocusRestoresAMinimisedWindowAndDoesNothingWithoutOne)
{
    struct Case {
        const char* name;
        bool hasMain;
        bool minimised;
        Lines expected;
    };
    const Case cases[] = {
        {"minimised", true, true, {"restore", "raise"}},
        {"shown", true, false, {"raise"}},
        {"no main window", false, false, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        WindowOpener opener;
        RecordingSceneWindows windows;
        // The flags are set directly, so no opening line gets into the record.
        windows.hasMain = testCase.hasMain;
        windows.minimised = testCase.minimised;
        opener.handOver(windows);
        opener.focusMainWindow();
        EXPECT_EQ(windows.calls, testCase.expected);
    }
}

TEST(WindowOpener, OpensScenesOnlyOnceItHasAWindowSystem)
{
    WindowOpener opener;
    opener.open(SceneId::Pairing);
    opener.openSettings("devices");
    RecordingSceneWindows windows;
    opener.handOver(windows);
    // The early requests for pairing and settings were not kept, so the hand-over has nothing to
    // replay.
    EXPECT_TRUE(windows.calls.empty());
    opener.open(SceneId::Pairing);
    opener.openSettings("devices");
    opener.openSettings(std::nullopt);
    opener.open(SceneId::Main);
    windows.runDeferred();
    // The raise belongs to the main scene and is deferred, hence last. A missing settings page is
    // recorded as a dash.
    EXPECT_EQ(windows.calls, (Lines{"open pairing", "settings devices", "settings -", "open main", "raise"}));
}

TEST(WindowOpener, ShowingTheWaitingSessionShowsTheWindowThenAsksItsContent)
{
    WindowOpener opener;
    opener.showWaitingSession();
    EXPECT_TRUE(opener.pendingShow());
    RecordingSceneWindows windows;
    opener.handOver(windows);
    windows.runDeferred();
    // Drops the lines of the early request, so that what follows shows the second request alone.
    windows.calls.clear();
    opener.showWaitingSession();
    windows.runDeferred();
    // The content is asked between the opening and the raise, and the opening is asked for even
    // though the main window exists.
    EXPECT_EQ(windows.calls, (Lines{"open main", "waiting", "raise"}));
}
