/*
 * Creates or restores a device's pair of private keys and gives out their public halves as text.
 */
#include "AmbrelProtocol/DeviceIdentity.hpp"

#include "Foundation/Base64URL.hpp"

namespace AmbrelProtocol {

using Foundation::Base64URL;

DeviceIdentity DeviceIdentity::generate()
{
    return {Platform::AgreementKey::generate(), Platform::SigningKey::generate()};
}

DeviceIdentity DeviceIdentity::fromRaw(
    std::span<const std::uint8_t> agreementRaw, std::span<const std::uint8_t> signingRaw)
{
    // Both arguments are raw private keys, agreement first. The spans have the same type, so
    // swapped arguments would still compile.
    return {Platform::AgreementKey::fromRaw(agreementRaw), Platform::SigningKey::fromRaw(signingRaw)};
}

std::string DeviceIdentity::publicAgreementKey() const
{
    return Base64URL::encode(agreementKey.publicKey());
}

std::string DeviceIdentity::publicSigningKey() const
{
    return Base64URL::encode(signingKey.publicKey());
}

} // namespace AmbrelProtocol
