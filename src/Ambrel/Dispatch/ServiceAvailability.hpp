#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"

#include <memory>

namespace Ambrel::Dispatch {

// The answer to a request this program cannot serve yet: its service was not given.
AmbrelProtocol::RPCErrorInfo notAvailableYet();

// The service a handler needs; throws notAvailableYet() when the program has none.
template <typename Service>
Service& givenService(const std::shared_ptr<Service>& service)
{
    if (!service)
        throw notAvailableYet();
    return *service;
}

} // namespace Ambrel::Dispatch
