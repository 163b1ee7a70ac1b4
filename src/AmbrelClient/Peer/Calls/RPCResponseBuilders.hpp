#pragma once

// The two builders of every answer to a device request, so that no answering code builds an
// RPCResponse by hand.

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/CodingError.hpp"

#include <optional>
#include <string>
#include <utility>

namespace AmbrelClient {

// The answer to request `id` carrying `error`.
AmbrelProtocol::RPCResponse failure(std::string id, AmbrelProtocol::RPCErrorInfo error);

// The answer to request `id` carrying `value` as it travels. A value that cannot be written
// gives an internal error whose message is "Encoding failed: " and the reason, so the
// requester still gets an answer; never throws for it.
template <typename T>
AmbrelProtocol::RPCResponse success(std::string id, const T& value)
{
    Foundation::JSONValue result;
    try {
        result = AmbrelProtocol::wire(value);
    } catch (const Foundation::EncodeError& error) {
        return failure(std::move(id),
            AmbrelProtocol::RPCErrorInfo(
                AmbrelProtocol::RPCErrorInfo::Code::InternalError, std::string("Encoding failed: ") + error.what()));
    }
    return AmbrelProtocol::RPCResponse{std::move(id), std::move(result), std::nullopt};
}

} // namespace AmbrelClient
