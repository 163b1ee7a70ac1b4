#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>

namespace Ambrel::App {

// Runs blocking work (files, a join) away from the main strand and resumes the caller on its
// own executor; with no background executor, runs it in place.
template <typename T>
boost::asio::awaitable<T> offMainStrand(const boost::asio::any_io_executor& background, std::function<T()> work)
{
    if (!background)
        co_return work();
    auto running = [](std::function<T()> held) -> boost::asio::awaitable<T> { co_return held(); };
    co_return co_await boost::asio::co_spawn(background, running(std::move(work)), boost::asio::use_awaitable);
}

} // namespace Ambrel::App
