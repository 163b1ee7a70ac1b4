/*
 * Builds the failed form of an answer, leaving its result empty beside the error.
 */
#include "AmbrelClient/Peer/Calls/RPCResponseBuilders.hpp"

namespace AmbrelClient {

AmbrelProtocol::RPCResponse failure(std::string id, AmbrelProtocol::RPCErrorInfo error)
{
    return AmbrelProtocol::RPCResponse{std::move(id), std::nullopt, std::move(error)};
}

} // namespace AmbrelClient
