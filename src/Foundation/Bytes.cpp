#include "Foundation/Bytes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace Foundation {

namespace {

bool isBase64Character(char character)
{
    return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z')
        || (character >= '0' && character <= '9') || character == '+' || character == '/';
}

} // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return {};
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    // EVP_EncodeBlock takes an int length, so long inputs go in slices of whole groups.
    constexpr std::size_t slice = 3 * 1024 * 1024;
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < size; offset += slice) {
        const std::size_t length = std::min(slice, size - offset);
        written += static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(text.data() + written), data + offset, static_cast<int>(length)));
    }
    text.resize(written);
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t index = 0; index < text.size() - padding; ++index) {
        if (!isBase64Character(text[index]))
            return std::nullopt;
    }
    Bytes bytes(text.size() / 4 * 3);
    constexpr std::size_t slice = 4 * 1024 * 1024;
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += slice) {
        const std::size_t length = std::min(slice, text.size() - offset);
        const int decoded = EVP_DecodeBlock(bytes.data() + written,
            reinterpret_cast<const unsigned char*>(text.data() + offset), static_cast<int>(length));
        if (decoded < 0)
            return std::nullopt;
        written += static_cast<std::size_t>(decoded);
    }
    bytes.resize(written - padding);
    return bytes;
}

std::string base64URLEncode(const std::uint8_t* data, std::size_t size)
{
    std::string text = base64Encode(data, size);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& character : text) {
        if (character == '+')
            character = '-';
        else if (character == '/')
            character = '_';
    }
    return text;
}

std::optional<Bytes> base64URLDecode(std::string_view text)
{
    std::string standard(text);
    for (char& character : standard) {
        if (character == '-')
            character = '+';
        else if (character == '_')
            character = '/';
    }
    while (standard.size() % 4 != 0)
        standard.push_back('=');
    return base64Decode(standard);
}

std::string hexText(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

} // namespace Foundation
