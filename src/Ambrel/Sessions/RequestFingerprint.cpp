#include "Ambrel/Sessions/RequestFingerprint.hpp"

#include "Foundation/Bytes.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/SHA256.hpp"

#include <span>

namespace Ambrel::Sessions {

namespace {

// Objects are written with their keys sorted. In compact output "/" occurs only inside
// strings, so escaping it afterwards is exact.
template <typename Request>
std::string fingerprint(const Request& request)
{
    const std::string text = Foundation::withEscapedSolidus(
        Foundation::encodeJSONText(request, Foundation::DateForm::SecondsSince2001));
    return Foundation::hexText(Platform::sha256(Foundation::textBytes(text)));
}

} // namespace

std::string promptFingerprint(const AmbrelProtocol::PromptInput& prompt)
{
    return fingerprint(prompt);
}

std::string rewindFingerprint(const AmbrelProtocol::SessionRewindParams& request)
{
    return fingerprint(request);
}

std::string creationOperationId(const Store::SessionCreation& creation)
{
    const std::string key = creation.requester + '\0' + creation.id;
    Platform::SHA256Digest digest = Platform::sha256(Foundation::textBytes(key));
    // Version 8 (custom) and the standard variant: never one of the random ids devices send.
    digest[6] = static_cast<std::uint8_t>(0x80 | (digest[6] & 0x0F));
    digest[8] = static_cast<std::uint8_t>(0x80 | (digest[8] & 0x3F));
    std::string text = Foundation::hexText(std::span(digest).first(16));
    for (const std::size_t dash : {8, 13, 18, 23})
        text.insert(dash, 1, '-');
    return text;
}

} // namespace Ambrel::Sessions
