// Decodes arbitrary text as Base64URL; whatever decodes must encode back to text that decodes
// to the same bytes.
#include "Foundation/Base64URL.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Foundation::Base64URL;
    const auto decoded = Base64URL::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded)
        return 0;
    const std::string text = Base64URL::encode(*decoded);
    if (text.find_first_of("=+/") != std::string::npos || Base64URL::decode(text) != decoded)
        std::abort();
    return 0;
}
