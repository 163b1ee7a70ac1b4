/*
 * Builds the first message of a LAN link and converts its nonce between raw bytes and text; the
 * nonce's length is checked by the LanSession constructor, not here.
 */
#include "AmbrelProtocol/LanHello.hpp"

#include "Foundation/Base64URL.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/SecureRandom.hpp"

namespace AmbrelProtocol {

using Foundation::Base64URL;
using Foundation::Bytes;

namespace {
// Has to equal the link nonce size in LanSession, whose constructor throws for another length.
constexpr std::size_t nonceBytes = 32;
} // namespace

LanHello LanHello::make(std::string id, std::span<const std::uint8_t> nonce)
{
    return LanHello{1, std::move(id), Base64URL::encode(nonce)};
}

Bytes LanHello::freshNonce()
{
    return Bytes(Foundation::secureRandomBytes(nonceBytes));
}

std::optional<Bytes> LanHello::nonceData() const
{
    return Base64URL::decode(nonce);
}

void mapping(Foundation::FieldIO& io, LanHello& hello)
{
    io.required("v", hello.v);
    io.required("id", hello.id);
    io.required("nonce", hello.nonce);
}

} // namespace AmbrelProtocol
