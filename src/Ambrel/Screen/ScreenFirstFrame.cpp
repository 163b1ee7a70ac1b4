/*
 * Races a one-shot outcome against a timer: resolve(), the expiry or a cancelled wait settles it,
 * and the waiter then gets its answer.
 */
#include "Ambrel/Screen/ScreenFirstFrame.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace Ambrel::Screen {

std::shared_ptr<ScreenFirstFrame> ScreenFirstFrame::create(asio::any_io_executor executor)
{
    return std::shared_ptr<ScreenFirstFrame>(new ScreenFirstFrame(std::move(executor)));
}

asio::awaitable<bool> ScreenFirstFrame::wait(std::chrono::nanoseconds timeout)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    // Holds the signal weakly, so a pending timer does not keep it alive; a cancelled timer
    // arrives here as an error and resolves nothing.
    timer.async_wait([weak = weak_from_this()](boost::system::error_code error) {
        if (error)
            return;
        if (auto signal = weak.lock())
            signal->resolve(false);
    });
    bool value = false;
    try {
        value = co_await outcome_.wait();
    } catch (const boost::system::system_error&) {
        resolve(false);
    }
    timer.cancel();
    co_return value;
}

} // namespace Ambrel::Screen
