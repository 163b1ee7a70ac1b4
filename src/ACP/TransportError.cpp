/*
 * Pairs each transport failure's Kind with its message; only a failed launch adds the caller's
 * reason.
 */
#include "ACP/TransportError.hpp"

namespace ACP {

TransportError TransportError::launchFailed(const std::string& reason)
{
    return TransportError(Kind::LaunchFailed, "Failed to launch agent: " + reason);
}

TransportError TransportError::closed()
{
    return TransportError(Kind::Closed, "Agent connection closed");
}

} // namespace ACP
