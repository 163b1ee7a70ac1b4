// Reads arbitrary bytes as an X authority file, which sits in a folder of ours but is read
// on every readiness check: reading must stay within the bytes and end.
#include "Platform/XAuthority.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)Platform::mitMagicCookie(bytes);
    return 0;
}
