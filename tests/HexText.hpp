/*
 * Converts between bytes and hexadecimal text for tests; toHex writes lowercase digits without
 * separators, which fromHex can read back.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

// Bytes from hexadecimal text; spaces and colons between digits are skipped.
inline std::vector<std::uint8_t> fromHex(std::string_view text)
{
    std::string digits;
    for (char character : text) {
        if (character != ' ' && character != ':' && character != '\n')
            digits.push_back(character);
    }
    // Each byte needs two digits; a lone last digit would otherwise be read as a byte of its own.
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index < digits.size(); index += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(index, 2), nullptr, 16)));
    return bytes;
}

// Elements are converted to unsigned bytes first, so a char of -1 gives "ff".
template <typename ByteRange>
std::string toHex(const ByteRange& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

} // namespace TestSupport
