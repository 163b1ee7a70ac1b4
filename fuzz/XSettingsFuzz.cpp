// Reads arbitrary bytes as an XSETTINGS list, which any X client may publish: reading must
// stay within the bytes and end.
#include "Platform/XSettings.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)Platform::xsettingsInteger(bytes, "Net/DoubleClickTime");
    return 0;
}
