#pragma once

#include "AmbrelProtocol/EnvelopeKind.hpp"
#include "AmbrelProtocol/PushHint.hpp"
#include "Foundation/FieldMapping.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace AmbrelProtocol {

// The clear-text part of an envelope that the relay reads. `id` and `kind` are bound into
// the body's encryption.
struct EnvelopeHeader {
    std::string id;
    std::string to;
    std::optional<std::string> from;
    EnvelopeKind kind = EnvelopeKind::RPC;
    std::optional<std::int64_t> ttl;
    std::optional<bool> store;
    std::optional<bool> ack;
    std::optional<PushHint> push;
    bool operator==(const EnvelopeHeader&) const = default;
};

void mapping(Foundation::FieldIO& io, EnvelopeHeader& header);

} // namespace AmbrelProtocol
