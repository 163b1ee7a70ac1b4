/*
 * Tests switching a Client between its execution modes, which takes a restart of the application.
 * A switch stores the new mode, starts a shell that relaunches the program and asks the
 * application to quit; if the shell cannot start, the stored mode must be as before. The helper
 * runs a real shell with harmless arguments and counts the quit requests instead of ending the
 * test process. Both tests compare the outcome it collects.
 */
#include "Ambrel/App/AppModel.hpp"

#include "Ambrel/App/AppModelTestAccess.hpp"
#include "AsyncTestSupport.hpp"
#include "ModelHarness.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/UserDefaults.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace AppModelModeSwitchTests {

using namespace ModelHarness;

// Used both to seed the stored mode and to read it back, so it has to be the key the model itself
// writes.
constexpr const char* modeKey = "AmbrelClientExecutionMode";

// One starting situation and one request. An empty mode means that none has been chosen yet, which
// is the state of a first choice and also of a Proxy.
struct SwitchCase {
    const char* name;
    MacRole role;
    std::optional<ClientExecutionMode> modeAtStart;
    // The stored default before the switch.
    std::optional<std::string> stored;
    bool signedIn;
    ClientExecutionMode requested;
    // A shell that cannot start.
    bool spawnFails;
};

// What is left after a switch, copied into plain values so that it can be checked once the model
// is gone.
struct SwitchOutcome {
    std::optional<std::string> stored;
    bool switching = false;
    int quits = 0;
    std::optional<std::string> lastError;
};

// Runs one switch on a model of the case's role and mode; the relaunch script's program is a
// shell that exits at once, and the process it outlives is one that has already ended.
SwitchOutcome runSwitch(const SwitchCase& testCase, int calls = 1)
{
    TestSupport::TemporaryFolder folder;
    // The defaults live in the temporary folder and are declared outside the coroutine, so they
    // outlast the model and its relauncher.
    Platform::UserDefaults defaults(folder.path() / "defaults.json");
    if (testCase.stored)
        defaults.set(modeKey, *testCase.stored);
    Platform::ChildProcess ended({.executable = "/bin/true"});
    // The relaunch script waits for a process to end. This one has already ended, so the script
    // has nothing to wait for.
    ended.wait();
    SwitchOutcome outcome;
    TestSupport::runOnThreads(3, [&](asio::any_io_executor executor) -> asio::awaitable<void> {
        ModelFixture fixture(executor, folder.path(), testCase.role, testCase.modeAtStart);
        AppModel& model = *fixture.model;
        // The quit callback only counts. For a failing case the shell is a path inside the
        // temporary folder that was not created, so starting it fails.
        model.setRelauncher(std::make_shared<Ambrel::App::Relauncher>(Ambrel::App::Relauncher{defaults, ended.pid(),
            "/bin/true", {}, [&] { ++outcome.quits; }, testCase.spawnFails ? folder.path() / "no-shell" : "/bin/sh"}));
        if (testCase.signedIn)
        {
            AmbrelClient::User user;
            user.id = "u1";
            // Sets the signed-in state directly, since a switch needs an account but no exchange
            // with the service.
            Ambrel::App::AppModelTestAccess::account(model).auth.set(AppModel::Auth{AppModel::Auth::SignedIn{user}});
        }
        // The calls follow one another without a suspension, so nothing else on the main strand
        // can run between them; a second call meets the state the first one left.
        auto switching = [&]() -> asio::awaitable<void> {
            for (int call = 0; call < calls; ++call)
                model.switchClientMode(testCase.requested);
            co_return;
        };
        co_await fixture.onMain(switching());
        outcome.switching = model.switchingClientMode().get();
        outcome.lastError = model.lastError().get();
        co_await fixture.shutDownSessions();
    });
    // Read after the run, so it shows the value that remains, including one put back after a
    // failure.
    outcome.stored = defaults.string(modeKey);
    return outcome;
}

// Goes through the successful switches, the requests that must have no effect and the failures
// that must leave the stored mode alone.
TEST(AppModelModeSwitch, StoresTheModeAndQuitsOrLeavesEverythingAsItWas)
{
    const auto local = ClientExecutionMode::Local;
    const auto proxy = ClientExecutionMode::Proxy;
    const std::string notSignedIn = "Sign in before choosing a mode.";
    struct Expected {
        std::optional<std::string> stored;
        bool switching;
        int quits;
        std::optional<std::string> lastError;
    };
    // In "change fails" the default starts as "proxy", Local is requested and the shell is
    // missing, so "proxy" must remain with no quit. In "first choice fails" there was no value,
    // and there must be none afterwards. Choosing the mode in effect, or choosing on a Proxy, is
    // ignored without an error.
    const std::pair<SwitchCase, Expected> cases[] = {
        {{"first choice", MacRole::Client, std::nullopt, std::nullopt, true, proxy, false}, {"proxy", true, 1, {}}},
        {{"other mode", MacRole::Client, local, "local", true, proxy, false}, {"proxy", true, 1, {}}},
        {{"mode in effect", MacRole::Client, local, "local", true, local, false}, {"local", false, 0, {}}},
        {{"on a Proxy", MacRole::Proxy, std::nullopt, std::nullopt, true, local, false}, {{}, false, 0, {}}},
        {{"signed out", MacRole::Client, std::nullopt, std::nullopt, false, local, false},
            {{}, false, 0, notSignedIn}},
        {{"first choice fails", MacRole::Client, std::nullopt, std::nullopt, true, local, true}, {{}, false, 0, {}}},
        {{"change fails", MacRole::Client, proxy, "proxy", true, local, true}, {"proxy", false, 0, {}}},
    };
    for (const auto& [testCase, expected] : cases) {
        SCOPED_TRACE(testCase.name);
        const auto outcome = runSwitch(testCase);
        EXPECT_EQ(outcome.stored, expected.stored);
        EXPECT_EQ(outcome.switching, expected.switching);
        EXPECT_EQ(outcome.quits, expected.quits);
        // The error of a failed start ends with a reason that depends on the system, so just its
        // fixed beginning is compared and the row's expected error is not used.
        if (testCase.spawnFails) {
            // Stops this test here if no error was set, because the next lines read the optional.
            ASSERT_TRUE(outcome.lastError.has_value());
            EXPECT_TRUE(outcome.lastError->starts_with("Could not restart Ambrel. Your mode was not changed: "))
                << *outcome.lastError;
            // Being longer than the prefix shows that a reason was appended.
            EXPECT_GT(outcome.lastError->size(), std::string("Could not restart Ambrel. Your mode was not changed: ").size());
        } else {
            EXPECT_EQ(outcome.lastError, expected.lastError);
        }
    }
}

// Repeating the request before the application has quit must not start a second relaunch or ask it
// to quit twice.
TEST(AppModelModeSwitch, IgnoresASecondCallWhileSwitching)
{
    const auto outcome
        = runSwitch({"twice", MacRole::Client, std::nullopt, std::nullopt, true, ClientExecutionMode::Proxy, false}, 2);
    EXPECT_EQ(outcome.stored, "proxy");
    EXPECT_EQ(outcome.quits, 1);
}

} // namespace AppModelModeSwitchTests
