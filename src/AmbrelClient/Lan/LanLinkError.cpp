/*
 * Builds the link's errors through one factory per kind; kind and message decide equality, while
 * what() carries the readable text.
 */
#include "AmbrelClient/Lan/LanLinkError.hpp"

namespace AmbrelClient {

LanLinkError::LanLinkError(Kind kind, std::string message, const std::string& description)
    : std::runtime_error(description)
    , kind_(kind)
    , message_(std::move(message))
{
}

LanLinkError LanLinkError::handshake(std::string message)
{
    // Composed before the message is moved away: "bad hello" becomes "LAN handshake failed: bad
    // hello".
    const std::string description = "LAN handshake failed: " + message;
    return LanLinkError(Kind::Handshake, std::move(message), description);
}

LanLinkError LanLinkError::closed()
{
    return LanLinkError(Kind::Closed, {}, "LAN link closed");
}

LanLinkError LanLinkError::badFrame()
{
    return LanLinkError(Kind::BadFrame, {}, "LAN record refused");
}

} // namespace AmbrelClient
