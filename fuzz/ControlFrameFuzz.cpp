// Reads arbitrary text as a relay control frame: it must never throw, an envelope limit must
// stay within the socket's, and a pairing it carries must write and read back.
#include "AmbrelClient/Relay/Frames/ControlFrame.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using AmbrelClient::ControlFrame;
    const auto frame = ControlFrame::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!frame)
        return 0;
    if (const auto* hello = std::get_if<ControlFrame::Hello>(&frame->value)) {
        if (hello->maxEnvelopeBytes < 1 || hello->maxEnvelopeBytes > ControlFrame::largestMaxEnvelopeBytes)
            std::abort();
    }
    if (const auto* updated = std::get_if<ControlFrame::PairingUpdated>(&frame->value)) {
        std::string written;
        try {
            written = AmbrelClient::serviceEncode(updated->pairing);
        } catch (const Foundation::EncodeError&) {
            return 0; // A date whose milliseconds fall outside the years 1 to 9999.
        }
        try {
            AmbrelClient::serviceDecode<AmbrelClient::Pairing>(written);
        } catch (const Foundation::DecodeError&) {
            std::abort();
        }
    }
    return 0;
}
