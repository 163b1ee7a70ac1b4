// Reads arbitrary bytes as Tart's JSON listing of local VMs: the only failure is a DecodeError,
// and a listing that reads writes back to one that reads the same.
#include "Ambrel/Execution/TartDesktopRuntime.hpp"
#include "Foundation/CodingError.hpp"
#include "Foundation/JSONCoding.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Ambrel::Execution::TartDesktopRuntime;
    try {
        const std::string_view listing(reinterpret_cast<const char*>(data), size);
        const auto machines = TartDesktopRuntime::decodeListing(listing);
        const auto again = TartDesktopRuntime::decodeListing(
            Foundation::encodeJSONText(machines, Foundation::DateForm::SecondsSince2001));
        if (again != machines)
            std::abort();
    } catch (const Foundation::DecodeError&) {
    }
    return 0;
}
