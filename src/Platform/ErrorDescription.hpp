#pragma once

#include <exception>
#include <string>

namespace Platform {

// The text of a caught failure: what() of a standard exception, "Unknown error" for anything
// else.
std::string errorDescription(std::exception_ptr failure);

} // namespace Platform
