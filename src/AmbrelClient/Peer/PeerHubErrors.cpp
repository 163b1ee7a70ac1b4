#include "AmbrelClient/Peer/PeerHubErrors.hpp"

namespace AmbrelClient::PeerHubErrors {

using AmbrelProtocol::RPCErrorInfo;
using Code = RPCErrorInfo::Code;

RPCErrorInfo notPaired() { return {Code::Unavailable, "Not paired with this device"}; }
RPCErrorInfo timedOut() { return {Code::Timeout, "The Mac didn't answer in time"}; }
RPCErrorInfo connectionLost() { return {Code::Unavailable, "Connection lost"}; }
RPCErrorInfo connectionClosed() { return {Code::Unavailable, "Connection closed"}; }
RPCErrorInfo proxyConnectionClosed() { return {Code::Unavailable, "Proxy connection closed."}; }
RPCErrorInfo badResponse(AmbrelProtocol::RPCMethod method, const std::string& description)
{
    return {Code::InternalError, "Bad response for " + AmbrelProtocol::toWire(method) + ": " + description};
}

} // namespace AmbrelClient::PeerHubErrors
