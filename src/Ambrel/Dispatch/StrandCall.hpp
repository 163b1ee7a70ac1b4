#pragma once

#include "Platform/Async.hpp"

#include <boost/asio/awaitable.hpp>

#include <type_traits>
#include <utility>

namespace Ambrel::Dispatch {

// Runs the plain function `work` on `strand` (a service's, or the main strand) and returns what
// it returns, or throws what it throws; the caller resumes on its own executor.
template <typename Work>
asio::awaitable<std::invoke_result_t<Work&>> callOnStrand(const Platform::Strand& strand, Work work)
{
    using Result = std::invoke_result_t<Work&>;
    // The function travels as a parameter, so the coroutine frame owns it.
    auto run = [](Work held) -> asio::awaitable<Result> {
        if constexpr (std::is_void_v<Result>) {
            held();
            co_return;
        } else {
            co_return held();
        }
    }(std::move(work));
    co_return co_await Platform::onStrand(strand, std::move(run));
}

} // namespace Ambrel::Dispatch
