#pragma once

#include "AmbrelClient/Peer/Calls/RPCResponseBuilders.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/CodingError.hpp"

#include <optional>
#include <string>
#include <utility>

namespace Ambrel::Dispatch {

// The answer to request `id` carrying a typed `value`, as AmbrelClient::success answers but with
// the value written straight to its wire text: a handler's result mostly travels on unread, so
// building its document only to write it out again is wasted. Anything that reads the result
// still can. Never throws for a value that cannot be written.
template <typename T>
AmbrelProtocol::RPCResponse writtenSuccess(std::string id, const T& value)
{
    try {
        return AmbrelProtocol::RPCResponse{id, AmbrelProtocol::wireWritten(value), std::nullopt};
    } catch (const Foundation::EncodeError&) {
        // The same internal error the document path answers with.
        return AmbrelClient::success(std::move(id), value);
    }
}

} // namespace Ambrel::Dispatch
