#pragma once

#include <string_view>

namespace Ambrel::Support {

// The role setting of the program, "client" or "proxy" (any other text counts as "client").
// Each program links the one unit that states it: the libraries bring the role this build was
// configured with, and a program of a fixed role (the guest desktop application, "proxy")
// links a unit of its own, which takes precedence.
std::string_view macRoleSetting();

} // namespace Ambrel::Support
