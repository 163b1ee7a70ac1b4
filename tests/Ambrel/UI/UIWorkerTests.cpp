#include "Ambrel/UI/Shell/UIWorker.hpp"

#include <QCoreApplication>
#include <QTest>

#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <thread>

using Ambrel::UI::UIWorker;

TEST(UIWorker, OnlyTheNewestRunOfAKeyLands)
{
    asio::thread_pool pool(2);
    UIWorker worker(pool.get_executor());
    QObject receiver;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::optional<std::thread::id> workedOn;
    bool firstLanded = false;
    std::optional<std::string> secondResult;

    worker.run<std::string>(
        &receiver, "preview",
        [released] {
            released.wait();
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
    pool.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(firstLanded);
}
