#pragma once

#include "Platform/Logger.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>

namespace asio = boost::asio;

namespace Platform {

using Strand = asio::strand<asio::any_io_executor>;

// The completion token for an operation whose error is an expected outcome: the error code
// comes back with the results instead of being thrown.
inline constexpr auto noThrow = asio::as_tuple(asio::use_awaitable);

// Runs work on the callee's strand and resumes the caller on its own executor.
template <typename T>
asio::awaitable<T> onStrand(const Strand& strand, asio::awaitable<T> work)
{
    co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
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
