#include "Ambrel/UIModels/Shell/KeyedWorkPool.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Ambrel::UI::KeyedWorkPool;

namespace {

// The owner's thread: a strand over an io_context that four threads run.
class OwnerThread {
public:
    OwnerThread()
        : guard_(asio::make_work_guard(context_))
        , strand_(asio::make_strand(context_))
    {
        for (int thread = 0; thread < 4; ++thread)
            threads_.emplace_back([this] { context_.run(); });
    }
    ~OwnerThread()
    {
        guard_.reset();
        for (auto& thread : threads_)
            thread.join();
    }

    KeyedWorkPool::Deliver deliver()
    {
        return [strand = strand_](std::function<void()> call) { asio::post(strand, std::move(call)); };
    }

    // Runs `step` on the owner's thread and waits for it.
    template <typename Step>
    void on(Step step)
    {
        std::promise<void> done;
        asio::post(strand_, [&] {
            step();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::strand<asio::io_context::executor_type> strand_;
    std::vector<std::thread> threads_;
};

} // namespace

// The newest run of a key lands; an older one that ends later, or one that fails, does not.
TEST(KeyedWorkPool, OnlyTheNewestRunOfAKeyLands)
{
    OwnerThread owner;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> oldEnded = false;
    std::vector<std::string> landed;
    std::promise<void> newLanded;
    std::optional<KeyedWorkPool> pool;
    owner.on([&] {
        pool.emplace(2, owner.deliver());
        pool->run<std::string>(
            "preview",
            [released, &oldEnded] {
                released.wait();
                oldEnded = true;
                return std::string("old");
            },
            [&](std::string text) { landed.push_back(text); });
        pool->run<std::string>("preview", [] { return std::string("new"); }, [&](std::string text) {
            landed.push_back(text);
            newLanded.set_value();
        });
        pool->run<int>("fails", []() -> int { throw std::runtime_error("broken"); }, [&](int) { landed.push_back("failed"); });
    });
    newLanded.get_future().wait();
    release.set_value();
    while (!oldEnded)
        std::this_thread::yield();
    std::size_t pending = 1;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         pending != 0 && std::chrono::steady_clock::now() < deadline;)
        owner.on([&] { pending = pool->pendingKeys(); });
    owner.on([&] {
        EXPECT_EQ(landed, std::vector<std::string>{"new"});
        pool.reset();
    });
    EXPECT_EQ(pending, 0U) << "a key is forgotten once its newest run ended, failed or not";
}

// Runs under way finish and queued ones are dropped; what was delivered but not yet run when
// the pool went lands nowhere. Run under AddressSanitizer too.
TEST(KeyedWorkPool, ShutsDownWithWorkInFlight)
{
    OwnerThread owner;
    std::atomic<int> started = 0;
    std::atomic<int> ended = 0;
    std::atomic<bool> landedAfter = false;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    for (int round = 0; round < 5; ++round) {
        started = 0;
        ended = 0;
        *gone = false;
        std::optional<KeyedWorkPool> pool;
        owner.on([&] {
            pool.emplace(2, owner.deliver());
            for (int run = 0; run < 20; ++run)
                pool->run<std::string>(
                    "run " + std::to_string(run),
                    [&, run] {
                        ++started;
                        if (run % 2 == 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        ++ended;
                        return std::string(4096, 'x');
                    },
                    [&, gone](std::string) {
                        if (*gone)
                            landedAfter = true;
                    });
        });
        owner.on([&] {
            // Results delivered while the owner is busy wait behind its destruction of the pool.
            while (ended < 4)
                std::this_thread::yield();
            pool.reset();
            *gone = true;
        });
        EXPECT_EQ(started, ended) << "the pool waited for the runs under way";
        // Deliveries queued before the pool went run now and find it gone.
        owner.on([] {});
        EXPECT_FALSE(landedAfter);
    }
}
