#pragma once

#include <nlohmann/json_fwd.hpp>

namespace AmbrelProtocol {

// The parameters of methods that take none and the result of methods that return nothing.
// Written as {}; read from any JSON value without looking at it.
struct Empty {
    bool operator==(const Empty&) const = default;
};

void to_json(nlohmann::json& json, const Empty& empty);
void from_json(const nlohmann::json& json, Empty& empty);

} // namespace AmbrelProtocol
