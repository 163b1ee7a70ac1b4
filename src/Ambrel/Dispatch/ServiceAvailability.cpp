/*
 * Builds the Unavailable error that givenService throws when the service pointer it gets is null.
 */
#include "Ambrel/Dispatch/ServiceAvailability.hpp"

namespace Ambrel::Dispatch {

AmbrelProtocol::RPCErrorInfo notAvailableYet()
{
    return {AmbrelProtocol::RPCErrorInfo::Code::Unavailable, "This request isn't available on this Mac yet."};
}

} // namespace Ambrel::Dispatch
