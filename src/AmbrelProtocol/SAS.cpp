/*
 * Hashes a fixed label, both agreement keys and the pairing identifier, and reduces the digest to
 * four digits. Both sides must append the same parts in the same order, or their codes differ.
 */
#include "AmbrelProtocol/SAS.hpp"

#include "AmbrelProtocol/PeerCryptoConstants.hpp"
#include "Foundation/Base64URL.hpp"
#include "Platform/SHA256.hpp"

#include <cstdint>
#include <vector>

namespace AmbrelProtocol::SAS {

using Foundation::Base64URL;
using Foundation::textBytes;

namespace {

void appendKey(std::vector<std::uint8_t>& material, std::string_view keyText)
{
    if (const auto raw = Base64URL::decode(keyText)) {
        material.insert(material.end(), raw->begin(), raw->end());
        return;
    }
    const auto text = textBytes(keyText);
    material.insert(material.end(), text.begin(), text.end());
}

} // namespace

std::string code(std::string_view macAgreementKey, std::string_view iosAgreementKey, std::string_view pairingId)
{
    const auto label = textBytes(PeerCryptoConstants::comparisonLabel);
    std::vector<std::uint8_t> material(label.begin(), label.end());
    appendKey(material, macAgreementKey);
    appendKey(material, iosAgreementKey);
    const auto pairing = textBytes(pairingId);
    material.insert(material.end(), pairing.begin(), pairing.end());

    const auto digest = Platform::sha256(material);
    // Big-endian, with each byte widened first so that the shift by 24 stays unsigned.
    const std::uint32_t number = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16)
        | (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
    // Digest bytes 00 01 86 A7 give 100007, then 7, shown as "0007". The remainder has one to four
    // digits, so the padding length cannot underflow.
    std::string digits = std::to_string(number % 10000);
    return std::string(4 - digits.size(), '0') + digits;
}

} // namespace AmbrelProtocol::SAS
