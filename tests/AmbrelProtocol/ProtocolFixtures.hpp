#pragma once

// Golden wire fixtures of the protocol records, read from tests/fixtures/protocol.

#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValue.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace ProtocolFixtures {

inline nlohmann::json wireDocument(const std::string& name)
{
    return nlohmann::json::parse(TestSupport::readFile(TestSupport::fixturePath("protocol/" + name)));
}

template <typename T>
T readWire(const nlohmann::json& document)
{
    return Foundation::decodeDocument<T>(document, Foundation::DateForm::MillisecondsSince1970);
}

template <typename T>
T readWireText(const std::string& text)
{
    return readWire<T>(nlohmann::json::parse(text));
}

template <typename T>
nlohmann::json writeWire(const T& value)
{
    return Foundation::encodeDocument(value, Foundation::DateForm::MillisecondsSince1970);
}

// Reads the fixture, writes the value back and expects the same JSON (compared as values, so
// key order and number spelling do not matter) and an equal value on a second read.
template <typename T>
T expectWireRoundTrip(const std::string& name)
{
    SCOPED_TRACE(name);
    const nlohmann::json document = wireDocument(name);
    const T value = readWire<T>(document);
    const nlohmann::json written = writeWire(value);
    EXPECT_EQ(Foundation::JSONValue::fromDocument(written), Foundation::JSONValue::fromDocument(document))
        << "written: " << written.dump();
    EXPECT_EQ(readWire<T>(written), value);
    return value;
}

// The fixture is an array of {"case": <why it is invalid>, "json": <document>}; every
// document must fail to read as T.
template <typename T>
void expectEveryCaseRejected(const std::string& name)
{
    const nlohmann::json cases = wireDocument(name);
    ASSERT_TRUE(cases.is_array() && !cases.empty());
    for (const auto& invalid : cases) {
        SCOPED_TRACE(name + ": " + invalid.at("case").get<std::string>());
        EXPECT_THROW(readWire<T>(invalid.at("json")), Foundation::DecodeError);
    }
}

} // namespace ProtocolFixtures
