#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValue.hpp"

#include <string>

namespace AmbrelProtocol {

// Reads the "params" of a request as the method's record, the way a host answers parameters
// that do not read: throws RPCErrorInfo (invalid, "Invalid parameters: " and the reading
// error's text).
template <typename T>
T readParams(const Foundation::JSONValue& params)
{
    try {
        return wireDecode<T>(params);
    } catch (const Foundation::DecodeError& error) {
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, std::string("Invalid parameters: ") + error.what());
    }
}

} // namespace AmbrelProtocol
