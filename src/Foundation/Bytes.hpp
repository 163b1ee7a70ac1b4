#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Foundation {

// Binary data. Inside a JSON record it travels as standard base64 text.
struct Bytes : std::vector<std::uint8_t> {
    using std::vector<std::uint8_t>::vector;
    Bytes() = default;
    explicit Bytes(std::vector<std::uint8_t> bytes)
        : std::vector<std::uint8_t>(std::move(bytes))
    {
    }
    static Bytes fromString(std::string_view text) { return Bytes(text.begin(), text.end()); }
    std::string toString() const { return std::string(begin(), end()); }
};

// The bytes of a text, viewed in place.
inline std::span<const std::uint8_t> textBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Two lower-case hexadecimal digits per byte, in byte order.
std::string hexText(std::span<const std::uint8_t> bytes);

// Standard base64: "+" and "/", "=" padding, no line breaks.
std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(const std::vector<std::uint8_t>& bytes) { return base64Encode(bytes.data(), bytes.size()); }
inline std::string base64Encode(std::string_view bytes)
{
    return base64Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
// Strict: the length is a multiple of four, only the alphabet, padding only at the end.
std::optional<Bytes> base64Decode(std::string_view text);

// The URL alphabet ("-" and "_") without padding.
std::string base64URLEncode(const std::uint8_t* data, std::size_t size);
inline std::string base64URLEncode(const std::vector<std::uint8_t>& bytes)
{
    return base64URLEncode(bytes.data(), bytes.size());
}
// Maps the URL alphabet back, pads to a multiple of four and decodes strictly.
std::optional<Bytes> base64URLDecode(std::string_view text);

} // namespace Foundation
