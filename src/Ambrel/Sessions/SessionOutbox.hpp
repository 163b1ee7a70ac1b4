#pragma once

#include "Ambrel/Sessions/SessionOutput.hpp"
#include "Platform/Async.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Ambrel::Sessions {

// The one stream that every session of the registry yields into, in the order yielded. Yielding
// never waits, so the stream has a bound of another kind: past `capacity` waiting values, or
// past `capacityBytes` of their timeline operations as they are encoded, it coalesces, keeping
// what a user must see. A session's timeline operations then become one
// resync from the revision before them (the session holds the items), a change of its
// summary is dropped while another waits, a finished turn replaces the waiting one of the
// session (their notices replace each other too), and decisions are all kept. So the values
// past the capacity are at most three per session and one per decision. Producers and the
// consumer may run on any thread.
class SessionOutbox {
public:
    static constexpr std::size_t defaultCapacity = 4096;
    static constexpr std::size_t unlimitedBytes = std::size_t(-1);

    // The wake-up completes on `executor` unless the waiting coroutine has its own.
    explicit SessionOutbox(asio::any_io_executor executor, std::size_t capacity = defaultCapacity,
        std::size_t capacityBytes = unlimitedBytes);
    SessionOutbox(const SessionOutbox&) = delete;
    SessionOutbox& operator=(const SessionOutbox&) = delete;

    // The bytes of the value's timeline operations as they travel; other values weigh nothing.
    static std::size_t weightOf(const SessionOutput& output);

    // Queues the value, or folds it into one that waits. Returns false, dropping the value,
    // once the outbox is closed. The weight is weightOf(output), given by a caller that queues
    // one value in many outboxes; it is only read when the outbox has a limit of bytes.
    bool push(SessionOutput output);
    bool push(SessionOutput output, std::size_t weight);
    // The oldest value, taken at once; absent when none waits.
    std::optional<SessionOutput> tryPop();
    // The oldest value, waiting for one. Absent once closed and drained. Throws system_error
    // when the wait is cancelled.
    asio::awaitable<std::optional<SessionOutput>> pop();
    // Refuses further values; those waiting are still delivered.
    void close();
    bool isClosed() const;
    std::size_t size() const;
    // The weight of the values that wait.
    std::size_t bytes() const;

private:
    // Where a session's last waiting resync, change and finished turn stand, by sequence.
    struct Waiting {
        std::optional<std::uint64_t> resync;
        std::optional<std::uint64_t> changed;
        std::optional<std::uint64_t> finished;
        bool empty() const { return !resync && !changed && !finished; }
    };

    // Under the lock. Whether the value was folded into one that waits; false to queue it.
    bool folded(SessionOutput& output, std::size_t& weight);
    void append(SessionOutput output, std::size_t weight);
    SessionOutput& at(std::uint64_t sequence);
    void forget(const SessionOutput& output, std::uint64_t sequence);
    void wake();

    const std::size_t capacity_;
    const std::size_t capacityBytes_;
    mutable std::mutex mutex_;
    // Each waiting value with its weight.
    std::deque<std::pair<SessionOutput, std::size_t>> values_;
    std::size_t bytes_ = 0;
    // The sequence number of the value at the front of `values_`.
    std::uint64_t front_ = 0;
    std::map<std::string, Waiting> waiting_;
    bool closed_ = false;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

} // namespace Ambrel::Sessions
