#include "AmbrelProtocol/LanHello.hpp"

#include "Foundation/Base64URL.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/SecureRandom.hpp"

#include <nlohmann/json.hpp>

namespace AmbrelProtocol {

using Foundation::Base64URL;
using Foundation::Bytes;
using Foundation::readRequired;
using Foundation::writeRequired;

namespace {
constexpr std::size_t nonceBytes = 32;
} // namespace

LanHello LanHello::make(std::string id, std::span<const std::uint8_t> nonce)
{
    return LanHello{1, std::move(id), Base64URL::encode(nonce)};
}

Bytes LanHello::freshNonce()
{
    return Bytes(Platform::secureRandomBytes(nonceBytes));
}

std::optional<Bytes> LanHello::nonceData() const
{
    return Base64URL::decode(nonce);
}

void to_json(nlohmann::json& json, const LanHello& hello)
{
    json = nlohmann::json::object();
    writeRequired(json, "v", hello.v);
    writeRequired(json, "id", hello.id);
    writeRequired(json, "nonce", hello.nonce);
}

void from_json(const nlohmann::json& json, LanHello& hello)
{
    readRequired(json, "v", hello.v);
    readRequired(json, "id", hello.id);
    readRequired(json, "nonce", hello.nonce);
}

} // namespace AmbrelProtocol
