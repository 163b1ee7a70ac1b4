#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Ambrel::Dispatch {

// Runs the plain function `work` on `strand` (a service's, or the main strand) and returns what
// it returns, or throws what it throws; the caller resumes on its own executor. One handler
// hops there and back: a spawned coroutine per call cost more than most of the work. The result
// is built in place in this frame, which stays suspended until the hop back, so a large record
// is not moved through every handler on the way.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> callOnStrand(const Platform::Strand& strand, Work work)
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
asio::awaitable<void> callOnEachStrand(std::size_t count, StrandOf strandOf, Work work)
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

} // namespace Ambrel::Dispatch
