#pragma once

#include "Foundation/FieldIO.hpp"

#include <cstdint>

namespace Ambrel::Screen {

// What the display helper reports in its state file: itself and its display's number.
struct DisplayOwner {
    std::int32_t pid = 0;
    std::uint32_t displayID = 0;
    bool operator==(const DisplayOwner&) const = default;
};

// Other keys are ignored.
void mapping(Foundation::FieldIO& io, DisplayOwner& owner);

} // namespace Ambrel::Screen
