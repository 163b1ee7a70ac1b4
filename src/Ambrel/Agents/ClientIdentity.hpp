#pragma once

#include "ACP/InitializeMessages.hpp"

#include <string>

namespace Ambrel::Agents {

// The title our client gives in the "initialize" of an agent session.
inline constexpr const char* sessionClientTitle = "Ambrel";
// The title of the short-lived agents that discover a provider's settings.
inline constexpr const char* discoveryClientTitle = "Ambrel model discovery";

// The identity our client announces in "initialize": name "ambrel", the given title and the
// application's version text. The version is always sent: the protocol requires it, and
// agents that find it missing ignore the whole identity.
ACP::ImplementationInfo clientIdentity(std::string title);

} // namespace Ambrel::Agents
