#include "Foundation/UUIDText.hpp"

#include "Platform/SecureRandom.hpp"

#include <cctype>

namespace Foundation {

namespace {

std::string uuidTextWithDigits(const char* digits)
{
    auto bytes = Platform::secureRandomBytes(16);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    text.reserve(36);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text.push_back('-');
        text.push_back(digits[bytes[index] >> 4]);
        text.push_back(digits[bytes[index] & 0x0F]);
    }
    return text;
}

} // namespace

std::string newUUIDText()
{
    return uuidTextWithDigits("0123456789abcdef");
}

std::string newUpperCaseUUIDText()
{
    return uuidTextWithDigits("0123456789ABCDEF");
}

bool isUUIDText(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        if (dash ? text[index] != '-' : !std::isxdigit(static_cast<unsigned char>(text[index])))
            return false;
    }
    return true;
}

} // namespace Foundation
