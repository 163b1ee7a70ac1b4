#pragma once

#include "Foundation/Bytes.hpp"
#include "HexText.hpp"

#include <string_view>

// Binary fixtures written as hex text; spaces are ignored.
inline Foundation::Bytes hexBytes(std::string_view hex)
{
    return Foundation::Bytes(TestSupport::fromHex(hex));
}
