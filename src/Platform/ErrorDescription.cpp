/*
 * Sorts a captured exception by rethrowing it and letting the catch clauses match its type, since
 * an exception_ptr cannot be inspected directly.
 */
#include "Platform/ErrorDescription.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <system_error>

namespace Platform {

std::string errorDescription(std::exception_ptr failure)
{
    try {
        // The pointer must hold an exception; rethrowing a null one is undefined behaviour.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

bool isCancellation(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        // Boost's system_error does not derive from the standard one, so it needs its own clause.
        return error.code() == boost::asio::error::operation_aborted;
    } catch (const std::system_error& error) {
        return error.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

} // namespace Platform
