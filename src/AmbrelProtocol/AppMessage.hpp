#pragma once

#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"
#include "Foundation/FieldMapping.hpp"

#include <variant>

namespace AmbrelProtocol {

// Everything that travels between two devices as JSON: a request, a response or an event.
// Coded as an object whose "t" is "req", "res" or "evt", the payload under the same key.
struct AppMessage {
    std::variant<RPCRequest, RPCResponse, HostEvent> value;

    bool operator==(const AppMessage&) const = default;
};

// Any "t" other than "req" and "res" reads the event under "evt". Reading throws DecodeError.
void mapping(Foundation::FieldIO& io, AppMessage& message);

} // namespace AmbrelProtocol
