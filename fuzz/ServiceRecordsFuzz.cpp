// Reads arbitrary JSON as the account and relay service's records with the service coders.
// Whatever reads must write; what it writes must read again and write the same text, since
// dates are written to the millisecond and read back at that precision.
#include "AmbrelClient/Service/AuthResponse.hpp"
#include "AmbrelClient/Service/Device.hpp"
#include "AmbrelClient/Service/DeviceRegistration.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelClient/Service/PairingOffer.hpp"
#include "AmbrelClient/Service/ServiceCoding.hpp"
#include "AmbrelClient/Service/Tokens.hpp"
#include "AmbrelClient/Service/User.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace AmbrelClient;

template <typename Record>
void readAndRewrite(const nlohmann::json& document)
{
    Record record;
    try {
        record = serviceDecodeDocument<Record>(document);
    } catch (const Foundation::DecodeError&) {
        return;
    }
    std::string written;
    try {
        written = serviceEncode(record);
    } catch (const Foundation::EncodeError&) {
        return; // A date whose milliseconds fall outside the years 1 to 9999.
    }
    try {
        const auto again = serviceDecode<Record>(written);
        if (serviceEncode(again) != written)
            std::abort();
    } catch (const Foundation::DecodeError&) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    nlohmann::json document;
    try {
        document = Foundation::parseJSONText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Foundation::DecodeError&) {
        return 0;
    }
    readAndRewrite<User>(document);
    readAndRewrite<Device>(document);
    readAndRewrite<std::vector<Device>>(document);
    readAndRewrite<Tokens>(document);
    readAndRewrite<DeviceRegistration>(document);
    readAndRewrite<AuthResponse>(document);
    readAndRewrite<Pairing>(document);
    readAndRewrite<std::vector<Pairing>>(document);
    readAndRewrite<PairingOffer>(document);
    return 0;
}
