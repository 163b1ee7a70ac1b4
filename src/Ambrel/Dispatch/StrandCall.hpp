#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace Ambrel::Dispatch {

// Runs the plain function `work` on `strand` (a service's, or the main strand) and returns what
// it returns, or throws what it throws; the caller resumes on its own executor. One handler
// hops there and back: a spawned coroutine per call cost more than most of the work.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> callOnStrand(const Platform::Strand& strand, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    using Outcome = std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>;
    auto initiate = [&strand](auto handler, Work held) {
        asio::dispatch(strand, [handler = std::move(handler), held = std::move(held)]() mutable {
            std::exception_ptr failure;
            Outcome outcome{};
            try {
                if constexpr (std::is_void_v<Result>)
                    held();
                else
                    outcome.emplace(held());
            } catch (...) {
                failure = std::current_exception();
            }
            const auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [handler = std::move(handler), failure, outcome = std::move(outcome)]() mutable {
                handler(failure, std::move(outcome));
            });
        });
    };
    Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Outcome)>(
        std::move(initiate), asio::use_awaitable, std::move(work));
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome);
}

} // namespace Ambrel::Dispatch
