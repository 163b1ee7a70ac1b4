#pragma once

#include "Platform/Async.hpp"

#include <type_traits>
#include <utility>

namespace Ambrel::Dispatch {

// Calls a plain function on the callee's strand (the main strand's services are plain objects)
// and resumes the caller on its own executor with what it returns or throws.
template <typename Call>
auto callOnStrand(const Platform::Strand& strand, Call call) -> asio::awaitable<std::invoke_result_t<Call&>>
{
    using Result = std::invoke_result_t<Call&>;
    auto work = [](Call held) -> asio::awaitable<Result> { co_return held(); }(std::move(call));
    co_return co_await Platform::onStrand(strand, std::move(work));
}

} // namespace Ambrel::Dispatch
