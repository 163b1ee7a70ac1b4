/*
 * Sorts a captured exception by rethrowing it into typed catch clauses.
 */
#include "Ambrel/Proxy/RoutingErrors.hpp"

#include "Platform/ErrorDescription.hpp"

namespace Ambrel::Proxy {

AmbrelProtocol::RPCErrorInfo rpcError(std::exception_ptr failure, AmbrelProtocol::RPCErrorInfo::Code fallback)
{
    // The pointer must hold an exception, since rethrowing a null one is undefined behaviour.
    try {
        std::rethrow_exception(failure);
    } catch (const AmbrelProtocol::RPCErrorInfo& error) {
        return error;
    } catch (...) {
        return AmbrelProtocol::RPCErrorInfo(fallback, Platform::errorDescription(std::current_exception()));
    }
}

} // namespace Ambrel::Proxy
