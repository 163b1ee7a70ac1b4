#pragma once

#include "Foundation/WireTable.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace AmbrelProtocol {

// What an envelope's body holds. The kind is bound into the body's encryption.
enum class EnvelopeKind { RPC, Event, Stream, Alert };

std::string toWire(EnvelopeKind kind);
// Exact, case-sensitive; absent for any other text.
std::optional<EnvelopeKind> envelopeKindFromWire(std::string_view text);

Foundation::WireTableView<EnvelopeKind> wireTable(EnvelopeKind);

} // namespace AmbrelProtocol
