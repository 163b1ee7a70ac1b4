#pragma once

#include "Foundation/FieldMapping.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace ACP {

// The identifier that ties a JSON-RPC response to its request: an integer or a text. The two
// forms never match, so the integer 7 and the text "7" are different identifiers.
class JSONRPCID {
public:
    JSONRPCID() = default; // The integer 0; readers fill it in.
    JSONRPCID(std::int64_t value)
        : value_(value)
    {
    }
    JSONRPCID(int value)
        : value_(std::int64_t{value})
    {
    }
    JSONRPCID(std::string value)
        : value_(std::move(value))
    {
    }
    JSONRPCID(const char* value)
        : value_(std::string(value))
    {
    }

    std::optional<std::int64_t> intValue() const;
    std::optional<std::string> stringValue() const;

    // The integer in decimal, or the text itself.
    std::string description() const;

    // Texts compare by canonical equivalence, as every protocol string does.
    friend bool operator==(const JSONRPCID& first, const JSONRPCID& second);
    std::size_t hash() const;

private:
    std::variant<std::int64_t, std::string> value_{std::int64_t{0}};
};

// Coded as the JSON value itself. Reading accepts a JSON number that reads as a signed 64-bit
// integer or a JSON string; anything else (a Boolean, a fraction, an integer out of range)
// throws DecodeError.
void mapping(Foundation::FieldIO& io, JSONRPCID& id);

} // namespace ACP

template <>
struct std::hash<ACP::JSONRPCID> {
    std::size_t operator()(const ACP::JSONRPCID& id) const noexcept { return id.hash(); }
};
