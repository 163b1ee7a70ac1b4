/*
 * Exercises three hand-over types that gather values from producers and call a wake function when
 * there is something to fetch. Two tests use real threads: producers post through strands on an
 * io_context run by four threads, the wake function raises a shared WakeCounter, and a consumer
 * thread fetches only after that count has moved. The other tests stay on one thread with a plain
 * counter, so the exact number of wakes can be checked. The threaded consumers stop at a deadline,
 * so a lost wake ends in a failed expectation instead of a hang.
 */
#include "Ambrel/UIModels/Shell/MirrorMailbox.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

using Ambrel::UI::LatestSlot;
using Ambrel::UI::MirrorMailbox;
using Ambrel::UI::ModelField;
using Ambrel::UI::ModelFields;
using Ambrel::UI::OrderedBatches;

namespace {

constexpr std::size_t slotCount = 8;

// The initial -1 lies below every value the tests assign, so an untouched slot can be told from
// one that was set to 0.
struct Values {
    std::array<int, slotCount> slots{-1, -1, -1, -1, -1, -1, -1, -1};
};

ModelField slotField(std::size_t slot)
{
    return static_cast<ModelField>(slot);
}

// Captures by value, because the change runs later, inside a drain, when the caller's loop
// variables have moved on.
std::function<void(Values&)> assign(std::size_t slot, int value)
{
    return [slot, value](Values& values) { values.slots[slot] = value; };
}

// Wakes counted for a consumer thread that waits for them.
class WakeCounter {
public:
    void wake()
    {
        std::lock_guard lock(mutex_);
        ++wakes_;
        signal_.notify_all();
    }
    // Waits for a wake beyond `seen`, until the deadline; the number of wakes, or `seen` when
    // none came.
    std::size_t waitBeyond(std::size_t seen, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so a wake that arrived between two calls
        // returns at once, and a spurious wakeup goes back to waiting.
        signal_.wait_until(lock, deadline, [&] { return wakes_ > seen; });
        return wakes_;
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return wakes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    std::size_t wakes_ = 0;
};

} // namespace

TEST(MirrorMailbox, ManyProducersReachTheConsumerWithTheLastValueOfEachSlot)
{
    constexpr int assignments = 20'000;
    WakeCounter wakes;
    MirrorMailbox<Values> mailbox([&] { wakes.wake(); });

    // The consumer drains once per wake and never otherwise, and sees each slot only grow,
    // since one slot's assignments run in order on its strand.
    Values seen;
    bool reachedFinal = false;
    bool wentBack = false;
    std::size_t drains = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread consumer([&] {
        std::size_t handled = 0;
        while (!reachedFinal && std::chrono::steady_clock::now() < deadline) {
            const std::size_t now = wakes.waitBeyond(handled, deadline);
            // No new wake means the deadline passed, so the loop condition ends the thread without
            // a drain.
            if (now == handled)
                continue;
            // Noted before the drain: a wake that comes while draining pushes the count past
            // `handled` and brings another round.
            handled = now;
            const Values before = seen;
            mailbox.drain(seen);
            ++drains;
            for (std::size_t slot = 0; slot < slotCount; ++slot)
                wentBack = wentBack || seen.slots[slot] < before.slots[slot];
            reachedFinal = true;
            for (int value : seen.slots)
                reachedFinal = reachedFinal && value == assignments - 1;
        }
    });

    asio::io_context context;
    std::vector<asio::strand<asio::io_context::executor_type>> strands;
    for (std::size_t slot = 0; slot < slotCount; ++slot)
        strands.push_back(asio::make_strand(context));
    // Everything is posted before the threads start, so each `run()` returns by itself once the
    // work is used up and no work guard is needed.
    for (int value = 0; value < assignments; ++value)
        for (std::size_t slot = 0; slot < slotCount; ++slot)
            asio::post(strands[slot], [&mailbox, slot, value] { mailbox.put(slotField(slot), assign(slot, value)); });
    std::vector<std::thread> producers;
    for (int thread = 0; thread < 4; ++thread)
        producers.emplace_back([&] { context.run(); });
    for (auto& producer : producers)
        producer.join();
    // `seen` and the flags are plain variables, so they may be read here only once the consumer
    // has ended.
    consumer.join();

    EXPECT_TRUE(reachedFinal);
    EXPECT_FALSE(wentBack);
    for (int value : seen.slots)
        EXPECT_EQ(value, assignments - 1);
    // There are 20,000 * 8 = 160,000 puts; fewer drains than that shows that puts were gathered.
    EXPECT_LT(drains, static_cast<std::size_t>(assignments) * slotCount);
}

TEST(MirrorMailbox, WakesOncePerBatchAndTheLastValueWins)
{
    std::size_t wakes = 0;
    MirrorMailbox<Values> mailbox([&] { ++wakes; });
    Values values;

    mailbox.put(slotField(0), assign(0, 1));
    mailbox.put(slotField(0), assign(0, 2));
    mailbox.put(slotField(3), assign(3, 7));
    EXPECT_EQ(wakes, 1u);

    // The two puts to slot 0 come out as one field, and its value is 2, not 1.
    EXPECT_EQ(mailbox.drain(values), (ModelFields{slotField(0), slotField(3)}));
    EXPECT_EQ(values.slots[0], 2);
    EXPECT_EQ(values.slots[3], 7);
    // A wake whose values an earlier drain took finds nothing.
    EXPECT_TRUE(mailbox.drain(values).empty());

    mailbox.put(slotField(1), assign(1, 5));
    EXPECT_EQ(wakes, 2u);
}

TEST(MirrorMailbox, APutWhileDrainingWakesAgain)
{
    std::size_t wakes = 0;
    MirrorMailbox<Values> mailbox([&] { ++wakes; });
    Values values;
    // The change runs inside the drain, after the mailbox was emptied: its put must not be
    // left without a wake.
    mailbox.put(slotField(0), [&](Values& state) {
        state.slots[0] = 1;
        mailbox.put(slotField(1), assign(1, 2));
    });
    // Applies slot 0 only; the nested put to slot 1 waits for the second drain.
    mailbox.drain(values);
    EXPECT_EQ(wakes, 2u);
    EXPECT_EQ(mailbox.drain(values), ModelFields{slotField(1)});
    EXPECT_EQ(values.slots[1], 2);
}

TEST(LatestSlot, KeepsOnlyTheNewestValue)
{
    std::size_t wakes = 0;
    LatestSlot<int> slot([&] { ++wakes; });
    slot.put(1);
    slot.put(2);
    EXPECT_EQ(wakes, 1u);
    EXPECT_EQ(slot.take(), 2);
    EXPECT_EQ(slot.take(), std::nullopt);
    // `take` left the slot empty, so this put counts as a first one and wakes again.
    slot.put(3);
    EXPECT_EQ(wakes, 2u);
}

TEST(OrderedBatches, DeliversEveryValueInOrderAcrossThreads)
{
    constexpr int total = 5'000;
    WakeCounter wakes;
    OrderedBatches<int> batches([&] { wakes.wake(); });
    std::vector<int> received;
    std::size_t batchCount = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::thread consumer([&] {
        std::size_t handled = 0;
        while (received.size() < total && std::chrono::steady_clock::now() < deadline) {
            const std::size_t now = wakes.waitBeyond(handled, deadline);
            if (now == handled)
                continue;
            handled = now;
            auto batch = batches.take();
            // A wake may find its values already taken along with an earlier batch; such empty
            // takes are not counted.
            batchCount += batch.empty() ? 0 : 1;
            received.insert(received.end(), batch.begin(), batch.end());
        }
    });
    // One producer at a time, as the model's strand is.
    asio::io_context context;
    auto strand = asio::make_strand(context);
    // Pushes the pairs {0, 1}, {2, 3} and so on, so `total` has to be even for the values to end
    // at 4,999.
    for (int value = 0; value < total; value += 2)
        asio::post(strand, [&batches, value] { batches.push({value, value + 1}); });
    std::vector<std::thread> producers;
    for (int thread = 0; thread < 4; ++thread)
        producers.emplace_back([&] { context.run(); });
    for (auto& producer : producers)
        producer.join();
    consumer.join();

    // Stops the test on a short result, since the loop below indexes up to `total`.
    ASSERT_EQ(received.size(), static_cast<std::size_t>(total));
    for (int value = 0; value < total; ++value)
        ASSERT_EQ(received[value], value);
    EXPECT_LE(batchCount, wakes.count());
}
