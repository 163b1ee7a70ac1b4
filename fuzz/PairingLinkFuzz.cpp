// Reads arbitrary text as a pairing link. What reads must name a service this device may
// reach safely, and its own link must read back as the same content.
#include "AmbrelClient/Service/PairingQR.hpp"

#include <boost/url/scheme.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using AmbrelClient::PairingQR;
    const auto qr = PairingQR::fromURL(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!qr)
        return 0;
    const auto scheme = qr->server.scheme_id();
    if (qr->server.has_userinfo() || (scheme != boost::urls::scheme::https && scheme != boost::urls::scheme::http))
        std::abort();
    if (PairingQR::fromURL(qr->url().buffer()) != qr)
        std::abort();
    return 0;
}
