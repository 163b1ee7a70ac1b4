// Reads arbitrary bytes as a LAN hello; what reads must write back to an equal hello.
#include "AmbrelProtocol/LanHello.hpp"
#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace AmbrelProtocol;
using namespace Foundation;
    LanHello hello;
    try {
        hello = decodeJSON<LanHello>(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const DecodeError&) {
        return 0;
    }
    (void)hello.nonceData();
    if (!(decodeJSON<LanHello>(Foundation::encodeDocument(hello, Foundation::DateForm::SecondsSince2001).dump())
            == hello))
        std::abort();
    return 0;
}
