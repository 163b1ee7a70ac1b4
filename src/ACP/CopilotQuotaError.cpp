/*
 * Gives each error kind a fixed literal, so what() allocates nothing and its pointer outlives the
 * error object.
 */
#include "ACP/CopilotQuotaError.hpp"

namespace ACP {

const char* CopilotQuotaError::what() const noexcept
{
    switch (kind_) {
    case Kind::InvalidResponse:
        return "CopilotQuotaError.invalidResponse";
    case Kind::UnsupportedVersion:
        return "CopilotQuotaError.unsupportedVersion";
    case Kind::Unavailable:
        return "CopilotQuotaError.unavailable";
    }
    return "CopilotQuotaError";
}

} // namespace ACP
