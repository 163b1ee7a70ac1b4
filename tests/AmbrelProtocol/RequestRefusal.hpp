#pragma once

#include "AmbrelProtocol/RPCErrorInfo.hpp"
#include "AmbrelProtocol/RequestParams.hpp"
#include "Foundation/JSONValue.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace RequestRefusal {

// Reading the given parameter text as T, deferred so that a refusal can be checked.
template <typename T>
std::function<void()> reading(const char* text)
{
    return [text] { AmbrelProtocol::readParams<T>(Foundation::JSONValue::parse(text)); };
}

// The refusal the action throws, or nothing when it passes.
inline std::optional<AmbrelProtocol::RPCErrorInfo> errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const AmbrelProtocol::RPCErrorInfo& error) {
        return error;
    }
    return std::nullopt;
}

// The action must fail with exactly this code and sentence.
inline void expectRefusal(
    const std::function<void()>& action, AmbrelProtocol::RPCErrorInfo::Code code, const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "no refusal; expected " << message;
    } catch (const AmbrelProtocol::RPCErrorInfo& error) {
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.message, message);
    }
}

} // namespace RequestRefusal
