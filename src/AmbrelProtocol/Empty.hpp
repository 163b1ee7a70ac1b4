#pragma once

#include "Foundation/FieldMapping.hpp"

namespace AmbrelProtocol {

// The parameters of methods that take none and the result of methods that return nothing.
// Written as {}; read from any JSON value without looking at it.
struct Empty {
    bool operator==(const Empty&) const = default;
};

void mapping(Foundation::FieldIO& io, Empty& empty);

} // namespace AmbrelProtocol
