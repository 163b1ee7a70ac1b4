// Codes arbitrary bytes and decodes arbitrary text as standard base64 beside OpenSSL's block
// coders: the text must match theirs exactly, and a text is refused exactly when its length is
// not a multiple of four or it has a symbol outside the alphabet before at most two "=" at the
// end; what is accepted decodes to OpenSSL's bytes less the padding.
#include "Foundation/Bytes.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool isAlphabetSymbol(char symbol)
{
    return (symbol >= 'A' && symbol <= 'Z') || (symbol >= 'a' && symbol <= 'z') || (symbol >= '0' && symbol <= '9')
        || symbol == '+' || symbol == '/';
}

std::optional<Foundation::Bytes> referenceDecode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    if (text.empty())
        return Foundation::Bytes();
    const std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
    if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), isAlphabetSymbol))
        return std::nullopt;
    Foundation::Bytes bytes(text.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
        static_cast<int>(text.size()));
    if (decoded < 0)
        std::abort();
    bytes.resize(static_cast<std::size_t>(decoded) - padding);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string expected(4 * ((size + 2) / 3) + 1, '\0');
    expected.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), data, static_cast<int>(size))));
    const std::string text = Foundation::base64Encode(data, size);
    if (text != expected || Foundation::base64Decode(text) != Foundation::Bytes(data, data + size))
        std::abort();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (Foundation::base64Decode(input) != referenceDecode(input))
        std::abort();
    return 0;
}
