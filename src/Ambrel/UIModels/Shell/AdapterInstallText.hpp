#pragma once

#include "AmbrelProtocol/SessionSummary.hpp"

#include <optional>
#include <string>

namespace Ambrel::UI {

struct ModelState;

// "Installing the adapter for <agent>…" while a running local session's agent has its
// adapter installed, shown in place of "Working"; none otherwise.
std::optional<std::string> adapterInstallText(const AmbrelProtocol::SessionSummary& summary, const ModelState& state);

} // namespace Ambrel::UI
