// Reads arbitrary bytes as JSON and checks the value's own rules on what reads.
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValue.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Foundation::JSONValue;
    JSONValue value;
    try {
        value = JSONValue::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Foundation::DecodeError&) {
        return 0;
    }
    const std::string text = value.compactString();
    if (text.empty())
        return 0;
    const JSONValue again = JSONValue::parse(text);
    if (!(again == value) || again.hash() != value.hash() || again.compactString() != text)
        std::abort();
    return 0;
}
