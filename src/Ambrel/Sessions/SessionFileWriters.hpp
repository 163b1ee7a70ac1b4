#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace Ambrel::Sessions {

// The one thread that writes session files away from the sessions' strands. Its owner outlives
// every session it hands the executor to and joins it, on a thread of its own, once the
// sessions are durable: the writes already handed over run first.
class SessionFileWriters {
public:
    SessionFileWriters();
    // Joins, when the owner has not.
    ~SessionFileWriters();
    SessionFileWriters(const SessionFileWriters&) = delete;
    SessionFileWriters& operator=(const SessionFileWriters&) = delete;

    boost::asio::any_io_executor executor();
    // Runs the writes handed over so far, then ends the thread; a write handed over later never
    // runs. Safe to call twice; never on the writer's own thread.
    void join();

private:
    boost::asio::thread_pool pool_;
};

} // namespace Ambrel::Sessions
