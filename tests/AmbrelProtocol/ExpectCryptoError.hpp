#pragma once

#include "AmbrelProtocol/CryptoError.hpp"

#include <gtest/gtest.h>

#include <functional>

// Fails the test unless `action` throws a CryptoError equal to `expected`.
inline void expectCryptoError(const std::function<void()>& action, const AmbrelProtocol::CryptoError& expected)
{
    try {
        action();
        ADD_FAILURE() << "expected " << expected.what();
    } catch (const AmbrelProtocol::CryptoError& error) {
        EXPECT_EQ(error, expected) << error.what();
    }
}
