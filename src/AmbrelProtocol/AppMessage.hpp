#pragma once

#include "AmbrelProtocol/HostEvent.hpp"
#include "AmbrelProtocol/RPCRequest.hpp"
#include "AmbrelProtocol/RPCResponse.hpp"

#include <nlohmann/json_fwd.hpp>

#include <variant>

namespace AmbrelProtocol {

// Everything that travels between two devices as JSON: a request, a response or an event.
// Coded as an object whose "t" is "req", "res" or "evt", the payload under the same key.
struct AppMessage {
    std::variant<RPCRequest, RPCResponse, HostEvent> value;
};

void to_json(nlohmann::json& json, const AppMessage& message);
// Any "t" other than "req" and "res" reads the event under "evt". Throws DecodeError.
void from_json(const nlohmann::json& json, AppMessage& message);

} // namespace AmbrelProtocol
