#pragma once

#include <exception>
#include <string>

namespace Platform {

// The text of a caught failure: what() of a standard exception, "Unknown error" for anything
// else.
std::string errorDescription(std::exception_ptr failure);

// Whether the failure is a cancelled operation: Asio's operation_aborted, or a system error
// whose code is ECANCELED.
bool isCancellation(std::exception_ptr failure);

} // namespace Platform
