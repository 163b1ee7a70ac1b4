// Reads arbitrary text as one line of the desktop channel; whatever reads must write and read
// back equal, and a request it carries must route without crashing.
#include "AmbrelProtocol/GuestDesktopPacket.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/ScreenRoute.hpp"
#include "Foundation/JSONCoding.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace AmbrelProtocol;
using namespace Foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    GuestDesktopPacket packet;
    try {
        packet = decodeJSON<GuestDesktopPacket>(
            std::string_view(reinterpret_cast<const char*>(data), size), DateForm::MillisecondsSince1970);
    } catch (const DecodeError&) {
        return 0;
    }
    try {
        const auto written = encodeDocument(packet, DateForm::MillisecondsSince1970);
        if (!(decodeDocument<GuestDesktopPacket>(written, DateForm::MillisecondsSince1970) == packet))
            std::abort();
    } catch (const EncodeError&) {
        return 0;
    } catch (const DecodeError&) {
        std::abort();
    }
    if (!packet.request)
        return 0;
    try {
        ScreenRoute::validate(*packet.request, "desktop");
    } catch (const RPCErrorInfo&) {
        return 0;
    } catch (const DecodeError&) {
        return 0;
    }
    return 0;
}
