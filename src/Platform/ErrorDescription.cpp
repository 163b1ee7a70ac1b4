#include "Platform/ErrorDescription.hpp"

namespace Platform {

std::string errorDescription(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace Platform
