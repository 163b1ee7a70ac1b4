#pragma once

#include "AmbrelProtocol/Bytes.hpp"
#include "HexText.hpp"

#include <string_view>

// Binary fixtures written as hex text; spaces are ignored.
inline AmbrelProtocol::Bytes hexBytes(std::string_view hex)
{
    return AmbrelProtocol::Bytes(TestSupport::fromHex(hex));
}
