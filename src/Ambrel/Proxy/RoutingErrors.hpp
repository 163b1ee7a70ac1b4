#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <exception>

namespace Ambrel::Proxy {

// The error a device receives for a failure of proxy routing: an RPCErrorInfo as it is, any
// other failure with `fallback` and its description.
AmbrelProtocol::RPCErrorInfo rpcError(std::exception_ptr failure, AmbrelProtocol::RPCErrorInfo::Code fallback);

} // namespace Ambrel::Proxy
