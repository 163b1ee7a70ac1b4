#pragma once

#include "Foundation/FieldMapping.hpp"

#include <string>

namespace Ambrel::Host {

// The virtual machine desktop that serves one device's screen requests in place of this
// computer's own screen.
struct GuestDesktopBinding {
    std::string vmName;
    // The desktop identifier devices use in screen requests and results.
    std::string id;

    // A binding with a new upper-case UUID as its desktop identifier.
    static GuestDesktopBinding make(std::string vmName);

    bool operator==(const GuestDesktopBinding&) const = default;
};

void mapping(Foundation::FieldIO& io, GuestDesktopBinding& binding);

} // namespace Ambrel::Host
