#pragma once

#include "AmbrelProtocol/Bytes.hpp"

#include <string>
#include <string_view>

// Binary fixtures written as hex text; spaces are ignored.
inline AmbrelProtocol::Bytes hexBytes(std::string_view hex)
{
    AmbrelProtocol::Bytes bytes;
    std::string digits;
    for (const char character : hex) {
        if (character != ' ')
            digits.push_back(character);
    }
    for (std::size_t index = 0; index + 1 < digits.size(); index += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(index, 2), nullptr, 16)));
    return bytes;
}

inline std::string hexText(const AmbrelProtocol::Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}
