#pragma once

#include "AmbrelProtocol/JSONCoding.hpp"
#include "AmbrelProtocol/JSONValue.hpp"
#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/WireCoding.hpp"

#include <string>

namespace AmbrelProtocol {

// Reads the "params" of a request as the method's record, the way a host answers parameters
// that do not read: throws RPCErrorInfo (invalid, "Invalid parameters: " and the reading
// error's text).
template <typename T>
T readParams(const JSONValue& params)
{
    try {
        return wireDecode<T>(params);
    } catch (const DecodeError& error) {
        throw RPCErrorInfo(RPCErrorInfo::Code::Invalid, std::string("Invalid parameters: ") + error.what());
    }
}

} // namespace AmbrelProtocol
