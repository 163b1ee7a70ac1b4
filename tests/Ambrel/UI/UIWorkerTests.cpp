/*
 * Checks how background work is run, delivered and dropped, and which paths the file reader
 * accepts. A run pairs a key with a function for another thread and a callback that receives its
 * result through the receiver's event loop, so the tests pump events while they wait. Promises and
 * atomics fix the order of the overlapping runs instead of relying on timing alone. The reader is
 * called directly, with no worker object.
 */
#include "Ambrel/UI/Shell/UIWorker.hpp"

#include "TestSupport.hpp"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/stat.h>

using Ambrel::UI::UIWorker;

TEST(UIWorker, OnlyTheNewestRunOfAKeyLands)
{
    UIWorker worker;
    QObject receiver;
    std::promise<void> release;
    // A shared future can be copied into the work function, which a plain future would not allow.
    std::shared_future<void> released = release.get_future().share();
    std::optional<std::thread::id> workedOn;
    bool firstLanded = false;
    std::optional<std::string> secondResult;
    std::atomic<bool> firstReturned = false;

    // This run stays blocked until the promise is set, so the second must be able to start beside
    // it; otherwise the wait for its result times out.
    worker.run<std::string>(
        &receiver, "preview",
        [released, &firstReturned] {
            released.wait();
            firstReturned = true;
            return std::string("old");
        },
        [&](std::string) { firstLanded = true; });
    worker.run<std::string>(
        &receiver, "preview",
        [&] {
            workedOn = std::this_thread::get_id();
            return std::string("new");
        },
        [&](std::string result) { secondResult = std::move(result); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return secondResult.has_value(); }, 60'000));
    EXPECT_EQ(secondResult, "new");
    EXPECT_NE(workedOn, std::this_thread::get_id());

    // The slower first run ends after the second landed: its result is dropped.
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstReturned.load(); }, 60'000));
    // The flag is set just before the work returns, so a wrongly kept result could still be on its
    // way. Waiting with events running gives it time to land and fail the test.
    QTest::qWait(100);
    EXPECT_FALSE(firstLanded);
    EXPECT_EQ(worker.pendingKeys(), 0U) << "a key is forgotten once its newest run ended";
}

TEST(UIWorker, AFailedRunLogsAndForgetsItsKey)
{
    UIWorker worker;
    QObject receiver;
    bool landed = false;
    worker.run<int>(&receiver, "fails", []() -> int { throw std::runtime_error("broken"); }, [&](int) { landed = true; });
    // The key has to go even though the work threw and no result exists to deliver.
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.pendingKeys() == 0; }, 60'000));
    EXPECT_FALSE(landed);
}

// Runs under way finish and queued ones are dropped; nothing lands once the worker is gone.
TEST(UIWorker, ShutsDownWithWorkInFlight)
{
    // Receiver, counter and flag are declared outside the block so they outlive the worker; its
    // runs use them by reference until its destructor is done.
    QObject receiver;
    std::atomic<int> started = 0;
    bool landed = false;
    {
        UIWorker worker;
        // Different keys keep the runs from replacing one another, so 20 really are asked for.
        for (int run = 0; run < 20; ++run)
            worker.run<std::string>(
                &receiver, "run " + std::to_string(run),
                [&started] {
                    ++started;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return std::string(4096, 'x');
                },
                [&](std::string) { landed = true; });
        // Leaving the block before a run has begun would test an idle shutdown, so this spins
        // until at least one is under way.
        while (started == 0)
            std::this_thread::yield();
    }
    // Delivers anything already posted to this thread, so a late callback would show up in the
    // flag.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(landed);
}

TEST(UIWorker, ReadsOnlyRegularFilesWithinTheCap)
{
    TestSupport::TemporaryFolder folder;
    const auto file = folder.path() / "small.txt";
    // The temporary stream closes at the end of the statement, so the five bytes are on disk
    // before the reads.
    std::ofstream(file) << "hello";
    // Opening a FIFO to read normally blocks until a writer comes. The image-like name shows that
    // the ending doesn't decide.
    ASSERT_EQ(::mkfifo((folder.path() / "shot.png").c_str(), 0600), 0);
    std::filesystem::create_symlink(file, folder.path() / "link.txt");

    // The cap is inclusive: five bytes pass with a cap of 5 and fail with 4.
    EXPECT_EQ(UIWorker::readRegularFile(file, 5), QByteArray("hello"));
    EXPECT_EQ(UIWorker::readRegularFile(file, 4), std::nullopt) << "over the cap";
    EXPECT_EQ(UIWorker::readRegularFile(folder.path() / "shot.png", 1 << 20), std::nullopt) << "a FIFO, without waiting";
    // The target is the small file that was read above, so it is the link itself that is refused.
    EXPECT_EQ(UIWorker::readRegularFile(folder.path() / "link.txt", 1 << 20), std::nullopt) << "a link";
    EXPECT_EQ(UIWorker::readRegularFile(folder.path(), 1 << 20), std::nullopt) << "a folder";
    EXPECT_EQ(UIWorker::readRegularFile(folder.path() / "gone", 1 << 20), std::nullopt);
}
