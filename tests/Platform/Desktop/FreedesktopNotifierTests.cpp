/*
 * Drives FreedesktopNotifier against a scripted notification server on a private session bus. A
 * call to notify() travels over the bus to the server, which records it; a test then has the
 * server invoke an action, and the signal comes back through the notifier to its Deliver function.
 * The bus work runs on an io_context, so the tests wait with a time limit for what arrives on
 * other threads. Further tests cover a missing server, a missing bus and many sending threads.
 */
#include "Platform/Desktop/FreedesktopNotifier.hpp"

#include "Platform/ChildProcess.hpp"
#include "Platform/Logger.hpp"
#include "PrivateBus.hpp"
#include "TestSupport.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace FreedesktopNotifierTests {

using Platform::DesktopNotification;
using Platform::Desktop::FreedesktopNotifier;
using nlohmann::json;

namespace {

// Only a failing run waits this long.
constexpr auto patience = std::chrono::seconds(20);

// Polls until the condition holds or the patience runs out; gives whether it held.
bool eventually(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + patience;
    // The condition is tried before the clock is looked at, so one that already holds returns
    // without sleeping.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// fake_notifier.py on the session bus of the test, driven through its standard input.
class FakeNotificationServer {
public:
    FakeNotificationServer()
        : process_(Platform::ChildProcessOptions{"/usr/bin/python3",
              {TestSupport::fixturePath("fake_notifier.py").string()}, std::nullopt, std::nullopt,
              Platform::ChildStream::Pipe, Platform::ChildStream::Pipe, Platform::ChildStream::Inherit})
    {
        // Waits until the script is ready, so that a notification sent after construction finds a
        // server on the bus.
        TestSupport::readUntil(process_.output().get(), "ready\n");
    }

    json calls() { return json::parse(command("calls")); }

    // The recorded calls, once there are at least `count`.
    json callsOnceThereAre(std::size_t count)
    {
        json recorded;
        // The condition stores each answer in recorded, so the message and the returned value show
        // the latest poll. A timeout only marks the test as failed; callers check the size before
        // they index.
        EXPECT_TRUE(eventually([&] { return (recorded = calls()).size() >= count; }))
            << "only these arrived: " << recorded.dump();
        return recorded;
    }

    // The ok is the script's answer to the command. It does not tell whether the notifier has
    // received the signal yet.
    void invoke(std::uint32_t id, const std::string& action)
    {
        EXPECT_EQ(command("invoke " + std::to_string(id) + " " + action), "ok");
    }

    void close(std::uint32_t id) { EXPECT_EQ(command("close " + std::to_string(id) + " 2"), "ok"); }

private:
    // One line goes out and one line comes back. Two threads calling at once could take each
    // other's answers, so the tests call this from a single thread.
    std::string command(const std::string& line)
    {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(process_.input().get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        return TestSupport::readUntil(process_.output().get(), "\n");
    }

    Platform::ChildProcess process_;
};

// Stands in for the GUI thread: delivered actions wait here until the test runs them.
class ActionInbox {
public:
    // The returned function holds a pointer to this inbox, so the inbox must outlive the notifier.
    // The tests declare it first for that reason.
    FreedesktopNotifier::Deliver deliver()
    {
        return [this](std::function<void()> action) {
            std::lock_guard lock(mutex_);
            actions_.push_back(std::move(action));
            arrived_.notify_all();
        };
    }

    // Waits for at least `count` deliveries, runs them all and gives how many there were.
    std::size_t runOnceThereAre(std::size_t count)
    {
        std::vector<std::function<void()>> taken;
        {
            std::unique_lock lock(mutex_);
            // On a timeout this goes on with what has arrived, so the returned count shows the
            // shortfall and the test does not hang.
            arrived_.wait_for(lock, patience, [&] { return actions_.size() >= count; });
            // The actions are taken out under the lock but run after it is released, so an action
            // may cause another delivery without a deadlock.
            taken.swap(actions_);
        }
        for (auto& action : taken)
            action();
        return taken.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::function<void()>> actions_;
};

// What the notifications' default actions did, from any thread.
class RanActions {
public:
    std::function<void()> action(std::string name)
    {
        // The name is copied into the function, which runs long after this call; the object itself
        // must still be there then.
        return [this, name] {
            std::lock_guard lock(mutex_);
            names_.push_back(name);
        };
    }

    std::vector<std::string> names()
    {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

// An io_context run by threads until the object ends; `stoppedAtEnd` tells whether its work
// had all ended by then.
class RunningContext {
public:
    // Each thread runs the context for at most the patience, counted from here and not from
    // finish(), so a stuck operation cannot block the joins for good.
    explicit RunningContext(std::size_t threads)
    {
        for (std::size_t index = 0; index < threads; ++index)
            runners_.emplace_back([this] { context_.run_for(patience); });
    }
    ~RunningContext() { finish(); }

    asio::any_io_executor executor() { return context_.get_executor(); }

    // Lets the threads end once the work has; gives whether it ended before the patience ran out.
    bool finish()
    {
        // Without the guard the context runs out of work as soon as its last operation ends, and
        // the threads return.
        work_.reset();
        // The destructor calls finish() again after an explicit call, so threads already joined
        // are skipped.
        for (auto& runner : runners_)
            if (runner.joinable())
                runner.join();
        // A run that ended for lack of work leaves the context stopped; one that ran out of time
        // does not.
        return context_.stopped();
    }

private:
    asio::io_context context_;
    // Keeps the threads from returning while nothing is pending. It is built from context_ and so
    // must be declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    std::vector<std::thread> runners_;
};

// Gives the id of the first call with this summary. The 0 returned after a failure only lets the
// test go on to its end.
std::uint32_t idOf(const json& calls, const std::string& summary)
{
    for (const auto& call : calls)
        if (call.at("summary") == summary)
            return call.at("id").get<std::uint32_t>();
    ADD_FAILURE() << "no call for " << summary << " in " << calls.dump();
    return 0;
}

// The log lines saying that notifications cannot be shown.
std::size_t unavailableLines(const std::filesystem::path& log)
{
    const std::string text = TestSupport::readFile(log);
    std::size_t count = 0;
    for (auto at = text.find("notifications are unavailable"); at != std::string::npos;
         at = text.find("notifications are unavailable", at + 1))
        ++count;
    return count;
}

// Sends the log's lines to a file of the test while it lives.
class LogFile {
public:
    LogFile() { Platform::Logger::setLogFile(path().string()); }
    // Runs before folder_ is destroyed, so the logger is pointed elsewhere before the folder goes.
    ~LogFile() { Platform::Logger::setLogFile(""); }
    std::filesystem::path path() const { return folder_.path() / "ambrel.log"; }

private:
    TestSupport::TemporaryFolder folder_;
};

} // namespace

TEST(FreedesktopNotifier, SendsTheSpecifiedCallWithTheBodyEscaped)
{
    TestSupport::PrivateBus bus(TestSupport::BusRole::Session);
    FakeNotificationServer server;
    RunningContext context(2);
    FreedesktopNotifier notifier(context.executor(), [](std::function<void()>) {});

    // The body is treated as plain text, so an ampersand that already starts an entity is escaped
    // once more and the user sees the text as it was given. The quotation marks in UTF-8 pass
    // unchanged.
    const struct {
        std::string body;
        std::string sent;
    } bodies[] = {
        {"<b>Lab & Co</b>", "&lt;b&gt;Lab &amp; Co&lt;/b&gt;"},
        {"Already &amp; escaped", "Already &amp;amp; escaped"},
        {"\xe2\x80\x9cPhone\xe2\x80\x9d signed in", "\xe2\x80\x9cPhone\xe2\x80\x9d signed in"},
        {"", ""},
    };
    for (const auto& body : bodies)
        notifier.notify(DesktopNotification{"Lab & Co <1>", body.body, "", nullptr});
    notifier.notify(DesktopNotification{"Iconed", "", "dialog-warning", nullptr});

    const json calls = server.callsOnceThereAre(std::size(bodies) + 1);
    ASSERT_EQ(calls.size(), std::size(bodies) + 1);
    // Compares by position, so it also requires that calls reach the server in the order of
    // notify(), although two threads run the context.
    for (std::size_t index = 0; index < std::size(bodies); ++index) {
        SCOPED_TRACE(bodies[index].body);
        const json& call = calls[index];
        EXPECT_EQ(call.at("body"), bodies[index].sent);
        // The summary is plain text to every server.
        EXPECT_EQ(call.at("summary"), "Lab & Co <1>");
        EXPECT_EQ(call.at("app_name"), "Ambrel");
        // An empty icon name falls back to this one; the notification with an icon of its own is
        // checked after the loop.
        EXPECT_EQ(call.at("app_icon"), "ambrel");
        // Zero asks for a new notification, and the timeout of -1 below leaves the expiry to the
        // server.
        EXPECT_EQ(call.at("replaces_id"), 0);
        EXPECT_EQ(call.at("actions"), json({"default", "Open"}));
        EXPECT_EQ(call.at("hints"), json::object());
        EXPECT_EQ(call.at("expire_timeout"), -1);
    }
    EXPECT_EQ(calls.back().at("app_icon"), "dialog-warning");
}

TEST(FreedesktopNotifier, TheDefaultActionRunsItsOwnNotificationsActionOnceThroughDeliver)
{
    TestSupport::PrivateBus bus(TestSupport::BusRole::Session);
    FakeNotificationServer server;
    RunningContext context(2);
    ActionInbox inbox;
    RanActions ran;
    FreedesktopNotifier notifier(context.executor(), inbox.deliver());
    notifier.notify(DesktopNotification{"first", "", "", ran.action("first")});
    notifier.notify(DesktopNotification{"closed", "", "", ran.action("closed")});
    notifier.notify(DesktopNotification{"silent", "", "", nullptr});
    notifier.notify(DesktopNotification{"marker", "", "", ran.action("marker")});
    const json calls = server.callsOnceThereAre(4);
    const std::uint32_t first = idOf(calls, "first");
    const std::uint32_t closed = idOf(calls, "closed");

    // The signals from here to the closed notification's must have no effect: an id that was not
    // given out, an action other than default, a notification without an action and one already
    // closed.
    server.invoke(first + 100, "default");
    server.invoke(first, "reply");
    server.invoke(idOf(calls, "silent"), "default");
    server.close(closed);
    server.invoke(closed, "default");
    server.invoke(first, "default");
    // The server's signals come in order: once the marker's action is here, all came.
    server.invoke(idOf(calls, "marker"), "default");

    // Exactly two deliveries: the ignored signals must not even reach Deliver as empty functions.
    EXPECT_EQ(inbox.runOnceThereAre(2), 2u);
    EXPECT_THAT(ran.names(), testing::ElementsAre("first", "marker"));
}

TEST(FreedesktopNotifier, WithoutAServerLogsOneLineAndLaterReachesOneThatCame)
{
    TestSupport::PrivateBus bus(TestSupport::BusRole::Session);
    LogFile log;
    RunningContext context(2);
    ActionInbox inbox;
    FreedesktopNotifier notifier(context.executor(), inbox.deliver());
    notifier.notify(DesktopNotification{"lost", "", "", nullptr});
    notifier.notify(DesktopNotification{"lost too", "", "", nullptr});
    // One line is enough here, as the second failure may still be on its way; the exact count is
    // checked at the end.
    EXPECT_TRUE(eventually([&] { return unavailableLines(log.path()) > 0; }));

    // Replies come in order: once the server has the third call, both failures were handled.
    FakeNotificationServer server;
    notifier.notify(DesktopNotification{"shown", "", "", nullptr});
    const json calls = server.callsOnceThereAre(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].at("summary"), "shown");
    // Two notifications failed, but the log still has a single line about it.
    EXPECT_EQ(unavailableLines(log.path()), 1u);
}

TEST(FreedesktopNotifier, WithoutABusReturnsAtOnceAndLeavesNoWorkBehind)
{
    // The address names a socket that does not exist, so connecting fails.
    TestSupport::ScopedEnvironment sessionBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ambrel-bus");
    LogFile log;
    asio::io_context context;
    {
        FreedesktopNotifier notifier(context.get_executor(), [](std::function<void()>) {});
        // Nothing runs the context yet: a notify that waited for the bus would never return.
        notifier.notify(DesktopNotification{"one", "", "", [] {}});
        notifier.notify(DesktopNotification{"two", "", "", [] {}});
    }
    // The notifier is already destroyed, so whatever it left queued must finish without it.
    context.run_for(patience);
    // Stopped means that the context ran out of work; an operation still pending would have used
    // up the patience instead.
    EXPECT_TRUE(context.stopped());
    EXPECT_EQ(unavailableLines(log.path()), 1u);
}

TEST(FreedesktopNotifier, NotifiesFromManyThreadsOnAThreadedContextAndEndsCleanly)
{
    TestSupport::PrivateBus bus(TestSupport::BusRole::Session);
    FakeNotificationServer server;
    RunningContext context(4);
    ActionInbox inbox;
    RanActions ran;
    constexpr int senders = 4;
    // Four threads with five notifications each make 20 names, from 0-0 to 3-4, with no
    // duplicates.
    constexpr int perSender = 5;
    {
        // Lives in an inner block so that it is gone before the context is asked to finish.
        FreedesktopNotifier notifier(context.executor(), inbox.deliver());
        std::vector<std::thread> threads;
        // The lambda copies the sender number, since the loop changes it while earlier threads
        // still run.
        for (int sender = 0; sender < senders; ++sender)
            threads.emplace_back([&, sender] {
                for (int index = 0; index < perSender; ++index) {
                    const std::string name = std::to_string(sender) + "-" + std::to_string(index);
                    notifier.notify(DesktopNotification{name, "", "", ran.action(name)});
                }
            });
        for (auto& thread : threads)
            thread.join();

        const json calls = server.callsOnceThereAre(senders * perSender);
        ASSERT_EQ(calls.size(), std::size_t{senders * perSender});
        // Calls from different threads arrive in no fixed order, so names are compared as sets.
        // The delivery count below catches repeats that a set would hide.
        std::set<std::string> expected;
        for (const auto& call : calls) {
            expected.insert(call.at("summary").get<std::string>());
            server.invoke(call.at("id").get<std::uint32_t>(), "default");
        }
        EXPECT_EQ(inbox.runOnceThereAre(expected.size()), expected.size());
        const auto names = ran.names();
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    }
    // The notifier's end closes its connection, which ends every wait it had on the context.
    EXPECT_TRUE(context.finish());
}

} // namespace FreedesktopNotifierTests
