/*
 * Checks decodeJSON and encodeDocument on ordinary records, together with the wire tables and the
 * compact text writer. The sample types describe their keys in mapping functions, and the tests
 * feed them documents with one member changed at a time. Whatever goes wrong in reading, be it a
 * wrong type, a number out of range, bad base64, an unknown enumeration text or an exception from
 * the JSON library, has to arrive as a DecodeError, with a path to the failing value where one is
 * checked. Writing leaves absent optionals out and refuses numbers that JSON can't express.
 */
#include "Foundation/JSONCoding.hpp"

#include "Foundation/Bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace JSONCodingTests {

using namespace Foundation;

namespace {

enum class Shade { Light, DeepBlue };

constexpr WireTable<Shade, 2> shadeWire{{
    {Shade::Light, "light"},
    {Shade::DeepBlue, "deep_blue"},
}};

// Called for its overload alone; the value passed in is ignored.
WireTableView<Shade> wireTable(Shade)
{
    return shadeWire;
}

struct Part {
    std::int32_t count = 0;
    std::optional<Shade> shade;
    bool operator==(const Part&) const = default;
};

void mapping(FieldIO& io, Part& part)
{
    io.required("count", part.count);
    io.optional("shade", part.shade);
}

struct Assembly {
    std::string name;
    bool enabled = false;
    std::vector<Part> parts;
    std::map<std::string, Part> spares;
    // A 16-bit unsigned field gives the range cases both limits: -1 lies below it, and 65536,
    // which is 2^16, just above.
    std::optional<std::uint16_t> port;
    std::optional<Bytes> blob;
    bool operator==(const Assembly&) const = default;
};

void mapping(FieldIO& io, Assembly& assembly)
{
    io.required("name", assembly.name);
    io.required("enabled", assembly.enabled);
    io.required("parts", assembly.parts);
    io.required("spares", assembly.spares);
    io.optional("port", assembly.port);
    io.optional("blob", assembly.blob);
}

// A record written the plain library way, whose failures are library exceptions.
struct Plain {
    std::string text;
};

void mapping(FieldIO& io, Plain& plain)
{
    // The whole node is taken as it stands, and the library's at and get_to then throw their own
    // exceptions for a missing key or a wrong type. Data flows only from the node to plain.text,
    // so this mapping is for reading.
    JSONValue node;
    io.value(node);
    node.document().at("text").get_to(plain.text);
}

// Three keys read with the fallback 7.
struct OptionalInts {
    // The members start at 0, not at the fallback, so a 7 in the result can only have come from
    // optionalOr.
    int a = 0;
    int missing = 0;
    int b = 0;
    bool operator==(const OptionalInts&) const = default;
};

void mapping(FieldIO& io, OptionalInts& ints)
{
    io.optionalOr("a", ints.a, 7);
    io.optionalOr("missing", ints.missing, 7);
    io.optionalOr("b", ints.b, 7);
}

// The smallest valid Assembly with one member replaced; nullptr as value removes the key.
std::string assemblyWith(const char* key, const char* value)
{
    nlohmann::json json = nlohmann::json::parse(R"({"name":"a","enabled":true,"parts":[{"count":1}],"spares":{}})");
    // A nullptr removes the key, whereas the text "null" keeps it with a null value, and the cases
    // need both.
    if (value)
        json[key] = nlohmann::json::parse(value);
    else
        json.erase(key);
    return json.dump();
}

} // namespace

TEST(JSONCodingReaders, DecodeOrRejectEachMember)
{
    struct Case {
        const char* name;
        const char* key;
        const char* value; // nullptr: the key is missing.
        const char* failingPath; // nullptr: the document reads.
    };
    // Where the path is nullptr the document has to read: absent or null optionals, unknown keys
    // and the whole number 1.0 are all accepted. A null isn't accepted for a required key, even
    // for a list. "a===" has a single symbol, which can't make up a byte, so the bad base64 is
    // reported at the key that holds it.
    const Case cases[] = {
        {"optional missing", "port", nullptr, nullptr},
        {"optional null", "port", "null", nullptr},
        {"unknown key", "extra", R"({"x":[1]})", nullptr},
        {"required missing", "name", nullptr, "name"},
        {"required null", "name", "null", "name"},
        {"required list missing", "parts", nullptr, "parts"},
        {"required list null", "parts", "null", "parts"},
        {"Boolean from 1", "enabled", "1", "enabled"},
        {"Boolean from text", "enabled", R"("true")", "enabled"},
        {"text from number", "name", "5", "name"},
        {"list from object", "parts", "{}", "parts"},
        {"whole integer written 1.0", "port", "1.0", nullptr},
        {"fractional integer", "port", "1.5", "port"},
        {"negative for unsigned", "port", "-1", "port"},
        {"beyond 16 bits", "port", "65536", "port"},
        {"optional of the wrong type", "port", R"("80")", "port"},
        {"nested required missing", "parts", R"([{"count":1},{}])", "parts[1].count"},
        {"nested beyond 32 bits", "parts", R"([{"count":2147483648}])", "parts[0].count"},
        {"unknown enumeration text", "parts", R"([{"count":1,"shade":"dark"}])", "parts[0].shade"},
        {"enumeration text in other case", "parts", R"([{"count":1,"shade":"Light"}])", "parts[0].shade"},
        {"map value", "spares", R"({"k":{"count":true}})", "spares.k.count"},
        {"bad base64", "blob", R"("a===")", "blob"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string text = assemblyWith(testCase.key, testCase.value);
        if (!testCase.failingPath) {
            EXPECT_NO_THROW(decodeJSON<Assembly>(text));
            continue;
        }
        try {
            decodeJSON<Assembly>(text);
            ADD_FAILURE() << "read " << text;
        } catch (const DecodeError& error) {
            // The path is compared and not the message, so the wording can change without breaking
            // the cases.
            EXPECT_EQ(error.path(), testCase.failingPath) << error.what();
        }
    }
}

TEST(JSONCodingReaders, OptionalMissingAndNullBothReadAbsent)
{
    EXPECT_EQ(decodeJSON<Assembly>(assemblyWith("port", "null")).port, std::nullopt);
    EXPECT_EQ(decodeJSON<Assembly>(assemblyWith("port", "8080.0")).port, 8080);
    // a is null and missing has no key, so both take 7, while b keeps its 3.
    EXPECT_EQ(decodeJSON<OptionalInts>(R"({"a":null,"b":3})"), (OptionalInts{7, 7, 3}));
    EXPECT_THROW(decodeJSON<OptionalInts>("[]"), DecodeError);
}

TEST(JSONCodingReaders, IntegersMustBeWholeAndInRange)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> signedValue;
        std::optional<std::uint64_t> unsignedValue;
    };
    // Each text is read as both types, and an empty optional means that the type refuses it.
    // 9223372036854775808 is 2^63, one past the signed maximum yet fine unsigned, and
    // 18446744073709551616 is 2^64, too large for both. 9.3e18 lies between those limits and is
    // exact as a double, so it reads as unsigned only.
    const Case cases[] = {
        {"1", 1, 1u},
        {"1.0", 1, 1u},
        {"1e2", 100, 100u},
        {"-3", -3, std::nullopt},
        {"-3.0", -3, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 9223372036854775807u},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {"9223372036854775808", std::nullopt, 9223372036854775808u},
        {"9.3e18", std::nullopt, 9300000000000000000u},
        {"18446744073709551615", std::nullopt, std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {R"("1")", std::nullopt, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        if (testCase.signedValue)
            EXPECT_EQ(decodeJSON<std::int64_t>(testCase.text), *testCase.signedValue);
        else
            EXPECT_THROW(decodeJSON<std::int64_t>(testCase.text), DecodeError);
        if (testCase.unsignedValue)
            EXPECT_EQ(decodeJSON<std::uint64_t>(testCase.text), *testCase.unsignedValue);
        else
            EXPECT_THROW(decodeJSON<std::uint64_t>(testCase.text), DecodeError);
    }
    EXPECT_EQ(decodeJSON<std::int8_t>("-128"), -128);
    EXPECT_THROW(decodeJSON<std::int8_t>("128"), DecodeError);
    // A number written with a fraction part gets the same range check: -129.0 is whole but below
    // -128.
    EXPECT_THROW(decodeJSON<std::int8_t>("-129.0"), DecodeError);
}

TEST(JSONCodingReaders, LibraryFailuresBecomeDecodeErrors)
{
    EXPECT_EQ(decodeJSON<Plain>(R"({"text":"x"})").text, "x");
    // The first two fail inside the mapping, with a missing key and a wrong type. The other three
    // aren't valid JSON, so they fail in the parser before any mapping runs.
    for (const char* text : {R"({})", R"({"text":1})", "[", "", "nul"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeJSON<Plain>(text), DecodeError);
    }
    try {
        decodeJSON<std::vector<Plain>>(R"([{"text":"x"},{"text":2}])");
        ADD_FAILURE();
    } catch (const DecodeError& error) {
        // The library's exception came from inside the mapping, where FieldIO was given no key, so
        // the path ends at the list element and doesn't name "text".
        EXPECT_EQ(error.path(), "[1]");
    }
}

TEST(JSONCodingWriters, LeaveAbsentOptionalsOutAndRoundTrip)
{
    const Assembly bare{"a/b", true, {{3, std::nullopt}}, {}, std::nullopt, std::nullopt};
    // The shade, port and blob keys are left out because their optionals are empty, while the
    // empty map is required and still appears as {}.
    EXPECT_EQ(encodeDocument(bare, DateForm::SecondsSince2001).dump(),
        R"({"enabled":true,"name":"a/b","parts":[{"count":3}],"spares":{}})");

    const Assembly full{"n", false, {{1, Shade::DeepBlue}}, {{"k", {2, Shade::Light}}}, 443, Bytes{0xFB, 0xFF}};
    const nlohmann::json written = encodeDocument(full, DateForm::SecondsSince2001);
    EXPECT_EQ(written.at("parts").at(0).at("shade"), "deep_blue");
    // The bytes 0xFB 0xFF split into 62, 63 and 60, which are '+', '/' and '8', and one '=' fills
    // the group.
    EXPECT_EQ(written.at("blob"), "+/8=");
    EXPECT_EQ(decodeJSON<Assembly>(written.dump()), full);
    EXPECT_EQ(decodeJSON<Assembly>(encodeDocument(bare, DateForm::SecondsSince2001).dump()), bare);
}

TEST(JSONCodingWriters, RefuseNumbersThatAreNotFinite)
{
    // JSON has no text for NaN or infinity, and the library would print null in their place, so
    // the writer throws instead. The check must reach list elements and map values too.
    EXPECT_THROW(encodeDocument(std::vector<double>{1, std::numeric_limits<double>::quiet_NaN()},
                     DateForm::SecondsSince2001),
        EncodeError);
    EXPECT_THROW(encodeDocument(std::map<std::string, double>{{"a", -std::numeric_limits<double>::infinity()}},
                     DateForm::SecondsSince2001),
        EncodeError);
}

TEST(JSONCodingWireTable, MapsExactTextsInBothDirections)
{
    EXPECT_EQ(toWire(shadeWire, Shade::DeepBlue), "deep_blue");
    EXPECT_EQ(fromWire(shadeWire, "light"), Shade::Light);
    // The two lookups differ only in how they answer an unknown text: this one returns nullopt,
    // while fromWire throws.
    EXPECT_EQ(fromWireIfKnown(shadeWire, "deep_blue"), Shade::DeepBlue);
    EXPECT_EQ(fromWireIfKnown(shadeWire, "deepBlue"), std::nullopt);
    EXPECT_THROW(fromWire(shadeWire, "LIGHT"), DecodeError);
    EXPECT_THROW(fromWire(shadeWire, ""), DecodeError);
}

TEST(JSONCodingText, CompactTextNeverFailsOnBadUTF8)
{
    EXPECT_EQ(compactJSONText(nlohmann::json{{"b", "x/y"}, {"a", 1}}), R"({"a":1,"b":"x/y"})");
    // The byte 0xFF never occurs in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, where the
    // library's plain dump would throw.
    EXPECT_EQ(compactJSONText(nlohmann::json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

} // namespace JSONCodingTests
