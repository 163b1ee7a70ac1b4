#include "Foundation/Bytes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace Foundation {

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits, so that three bytes encode with two lookups.
struct Base64EncodingTable {
    std::array<std::array<char, 2>, 4096> pairs{};
};

constexpr Base64EncodingTable makeBase64EncodingTable()
{
    Base64EncodingTable table;
    for (std::size_t bits = 0; bits < table.pairs.size(); ++bits)
        table.pairs[bits] = {base64Alphabet[bits >> 6], base64Alphabet[bits & 0x3F]};
    return table;
}

constexpr Base64EncodingTable base64Encoding = makeBase64EncodingTable();

// Bit 24 of a decoding table entry marks a character outside the alphabet.
constexpr std::uint32_t base64Invalid = 1U << 24;

// One table per position in a group of four characters, each holding the character's six bits
// already shifted into place, so that a group decodes as the OR of four lookups and one
// comparison refuses it.
struct Base64DecodingTables {
    std::array<std::array<std::uint32_t, 256>, 4> positions{};
};

constexpr Base64DecodingTables makeBase64DecodingTables()
{
    Base64DecodingTables tables;
    for (auto& position : tables.positions)
        position.fill(base64Invalid);
    for (std::uint32_t value = 0; value < 64; ++value) {
        const auto character = static_cast<unsigned char>(base64Alphabet[value]);
        for (std::size_t position = 0; position < 4; ++position)
            tables.positions[position][character] = value << (18 - 6 * position);
    }
    return tables;
}

constexpr Base64DecodingTables base64Decoding = makeBase64DecodingTables();

// The 24 bits of a group of four characters, or a value with base64Invalid set.
std::uint32_t base64Group(const char* characters)
{
    const auto& tables = base64Decoding.positions;
    return tables[0][static_cast<unsigned char>(characters[0])] | tables[1][static_cast<unsigned char>(characters[1])]
        | tables[2][static_cast<unsigned char>(characters[2])] | tables[3][static_cast<unsigned char>(characters[3])];
}

std::uint64_t loadBigEndianWord(const std::uint8_t* bytes)
{
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    return word;
}

void storeBigEndianWord(std::uint8_t* bytes, std::uint64_t word)
{
    if constexpr (std::endian::native == std::endian::little)
        word = __builtin_bswap64(word);
    std::memcpy(bytes, &word, sizeof word);
}

} // namespace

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

std::string base64Encode(const std::uint8_t* data, std::size_t size)
{
    std::string text(4 * ((size + 2) / 3), '\0');
    char* out = text.data();
    std::size_t index = 0;
    // Six bytes at a time from one eight-byte load while eight bytes remain, then by threes.
    for (; size - index >= 8; index += 6, out += 8) {
        const std::uint64_t word = loadBigEndianWord(data + index);
        std::memcpy(out, base64Encoding.pairs[word >> 52].data(), 2);
        std::memcpy(out + 2, base64Encoding.pairs[(word >> 40) & 0xFFF].data(), 2);
        std::memcpy(out + 4, base64Encoding.pairs[(word >> 28) & 0xFFF].data(), 2);
        std::memcpy(out + 6, base64Encoding.pairs[(word >> 16) & 0xFFF].data(), 2);
    }
    for (; size - index >= 3; index += 3, out += 4) {
        const std::uint32_t group = static_cast<std::uint32_t>(data[index]) << 16
            | static_cast<std::uint32_t>(data[index + 1]) << 8 | data[index + 2];
        std::memcpy(out, base64Encoding.pairs[group >> 12].data(), 2);
        std::memcpy(out + 2, base64Encoding.pairs[group & 0xFFF].data(), 2);
    }
    if (index == size)
        return text;
    const bool twoLeft = size - index == 2;
    const std::uint32_t group = static_cast<std::uint32_t>(data[index]) << 16
        | (twoLeft ? static_cast<std::uint32_t>(data[index + 1]) << 8 : 0U);
    out[0] = base64Alphabet[group >> 18];
    out[1] = base64Alphabet[(group >> 12) & 0x3F];
    out[2] = twoLeft ? base64Alphabet[(group >> 6) & 0x3F] : '=';
    out[3] = '=';
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return Bytes();
    const std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
    Bytes bytes(text.size() / 4 * 3 - padding);
    std::uint8_t* out = bytes.data();
    const char* characters = text.data();
    const char* const lastGroup = characters + text.size() - 4;
    // Every full group is decoded before one check: text travels valid, so the refusal need
    // not be early.
    std::uint32_t invalid = 0;
    // Two groups at a time into one eight-byte store while the two bytes past their six are
    // still the output's, then group by group.
    for (; lastGroup - characters >= 12; characters += 8, out += 6) {
        const std::uint32_t first = base64Group(characters);
        const std::uint32_t second = base64Group(characters + 4);
        invalid |= first | second;
        storeBigEndianWord(out, static_cast<std::uint64_t>(first) << 40 | static_cast<std::uint64_t>(second) << 16);
    }
    for (; characters != lastGroup; characters += 4, out += 3) {
        const std::uint32_t group = base64Group(characters);
        invalid |= group;
        out[0] = static_cast<std::uint8_t>(group >> 16);
        out[1] = static_cast<std::uint8_t>(group >> 8);
        out[2] = static_cast<std::uint8_t>(group);
    }
    // Padding stands for zero bits; bits of the last character beyond the final byte are
    // ignored, not refused.
    std::array<char, 4> last{};
    std::copy_n(characters, 4, last.begin());
    std::fill_n(last.end() - static_cast<std::ptrdiff_t>(padding), padding, 'A');
    const std::uint32_t group = base64Group(last.data());
    if (((invalid | group) & base64Invalid) != 0)
        return std::nullopt;
    const std::array<std::uint8_t, 3> tail{static_cast<std::uint8_t>(group >> 16),
        static_cast<std::uint8_t>(group >> 8), static_cast<std::uint8_t>(group)};
    std::copy_n(tail.begin(), 3 - padding, out);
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

} // namespace Foundation
