#pragma once

#include "Platform/Logger.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace asio = boost::asio;

namespace Platform {

using Strand = asio::strand<asio::any_io_executor>;

// The completion token for an operation whose error is an expected outcome: the error code
// comes back with the results instead of being thrown.
inline constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

// Runs work on the callee's strand and resumes the caller on its own executor. A caller that
// already runs on that strand (a handler the callee called) awaits the work in place. `owner`,
// when given, is kept alive until the work has ended: an object's own work, which its callers
// may release meanwhile.
template <typename T>
asio::awaitable<T> onStrand(const Strand& strand, asio::awaitable<T> work, std::shared_ptr<const void> owner = nullptr)
{
    // This frame lives until the work has ended.
    const std::shared_ptr<const void> keptAlive = std::move(owner);
    // Named before comparing: g++ 12 may mishandle temporaries in a co_await.
    const asio::any_io_executor caller = co_await asio::this_coro::executor;
    const asio::any_io_executor callee = strand;
    if (caller == callee)
        co_return co_await std::move(work);
    co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

// Runs the plain function `work` on `strand` (a service's, or the main strand) and returns what
// it returns, or throws what it throws; the caller resumes on its own executor. One handler
// hops there and back: a spawned coroutine per call cost more than most of the work. The result
// is built in place in this frame, which stays suspended until the hop back, so a large record
// is not moved through every handler on the way.
template <typename Work>
    requires std::invocable<Work&>
asio::awaitable<std::invoke_result_t<Work&>> onStrand(const Strand& strand, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    using Outcome = std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>;
    Outcome outcome{};
    auto initiate = [&strand, &outcome](auto handler, Work held) {
        asio::dispatch(strand, [handler = std::move(handler), held = std::move(held), &outcome]() mutable {
            std::exception_ptr failure;
            try {
                if constexpr (std::is_void_v<Result>) {
                    held();
                    outcome = true;
                } else
                    outcome.emplace(held());
            } catch (...) {
                failure = std::current_exception();
            }
            const auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [handler = std::move(handler), failure]() mutable { handler(failure); });
        });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        std::move(initiate), asio::use_awaitable, std::move(work));
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome);
}

// Runs `work(index)` for every index below `count` on `strandOf(index)`, each strand as soon as
// it is free and the strands in parallel, and resumes the caller once, on its own executor,
// after the last has run; then throws the first failure, if any. Both functions are called
// from other threads while the caller waits; what `work` writes is the caller's to read after.
// Visiting many objects of strands of their own costs one hop back instead of one per object.
template <typename StrandOf, typename Work>
asio::awaitable<void> onEachStrand(std::size_t count, StrandOf strandOf, Work work)
{
    auto initiate = [count, &strandOf, &work](auto handler) {
        using Handler = decltype(handler);
        struct Join {
            explicit Join(Handler held, std::size_t count)
                : handler(std::move(held))
                , remaining(count)
            {
            }
            Handler handler;
            std::atomic<std::size_t> remaining;
            std::atomic<bool> failed{false};
            std::exception_ptr failure;
        };
        // Only the last to finish takes the handler.
        auto finish = [](Join& join) {
            const auto executor = asio::get_associated_executor(join.handler);
            asio::post(executor, [handler = std::move(join.handler), failure = join.failure]() mutable {
                handler(failure);
            });
        };
        auto join = std::make_shared<Join>(std::move(handler), count);
        if (count == 0) {
            finish(*join);
            return;
        }
        // Once the last call is handed over the caller may resume and end, and with it this
        // initiation and everything it captured: the loop reads only its own copy of the count.
        const std::size_t calls = count;
        for (std::size_t index = 0; index < calls; ++index) {
            asio::dispatch(strandOf(index), [join, index, &work, finish]() {
                try {
                    work(index);
                } catch (...) {
                    if (!join->failed.exchange(true))
                        join->failure = std::current_exception();
                }
                // The last to finish sees every write of the others and hands the caller back.
                if (join->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
                    finish(*join);
            });
        }
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        std::move(initiate), asio::use_awaitable);
}

// A step's value, or what it threw: a step awaited beside another (operator&&) then neither
// cancels the other nor hides a failure, and the caller takes the failures in its own order.
template <typename T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;

    // The value; rethrows the failure.
    T take()
    {
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
};

// A step without a value: only what it threw.
template <>
struct Settled<void> {
    std::exception_ptr failure;

    // Rethrows the failure.
    void take() const
    {
        if (failure)
            std::rethrow_exception(failure);
    }
};

template <typename T>
asio::awaitable<Settled<T>> settled(asio::awaitable<T> step)
{
    Settled<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(step);
        else
            outcome.value = co_await std::move(step);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// Completion handler for background tasks: logs a failure instead of dropping it. Normal
// endings by cancellation are not failures.
inline auto logFailure(const Logger& log, std::string what)
{
    return [log, what = std::move(what)](std::exception_ptr failure) {
        if (!failure)
            return;
        try {
            std::rethrow_exception(failure);
        } catch (const boost::system::system_error& error) {
            if (error.code() == asio::error::operation_aborted)
                return;
            log.error(what + " failed: " + error.what());
        } catch (const std::exception& error) {
            log.error(what + " failed: " + error.what());
        } catch (...) {
            log.error(what + " failed with an unknown error");
        }
    };
}

} // namespace Platform
