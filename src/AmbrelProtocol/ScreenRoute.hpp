#pragma once

#include "AmbrelProtocol/RPCRequest.hpp"

#include <optional>
#include <string>

namespace AmbrelProtocol::ScreenRoute {

// Lets a screen request through only when the desktop it names is the one the requesting
// device is bound to (`desktopID`; absent for the host's own screen). "screen.list" always
// passes. Throws RPCErrorInfo (invalid, "Not a desktop request.") for any other method, the
// parameters' DecodeError unchanged when they do not read, and RPCErrorInfo (forbidden,
// "Desktop binding changed. Refresh the screen list.") when the desktops differ.
void validate(const RPCRequest& request, const std::optional<std::string>& desktopID);

} // namespace AmbrelProtocol::ScreenRoute
