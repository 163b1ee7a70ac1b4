#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RPCMethod.hpp"

#include <string>

namespace AmbrelClient {

// The errors of the peer hub, with the sentences callers show.
namespace PeerHubErrors {
AmbrelProtocol::RPCErrorInfo notPaired();
AmbrelProtocol::RPCErrorInfo timedOut();
AmbrelProtocol::RPCErrorInfo connectionLost();
AmbrelProtocol::RPCErrorInfo connectionClosed();
AmbrelProtocol::RPCErrorInfo proxyConnectionClosed();
AmbrelProtocol::RPCErrorInfo badResponse(AmbrelProtocol::RPCMethod method, const std::string& description);
} // namespace PeerHubErrors

} // namespace AmbrelClient
