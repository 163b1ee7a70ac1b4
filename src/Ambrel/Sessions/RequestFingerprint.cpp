#include "Ambrel/Sessions/RequestFingerprint.hpp"

#include "Foundation/Bytes.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Platform/SHA256.hpp"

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

} // namespace Ambrel::Sessions
