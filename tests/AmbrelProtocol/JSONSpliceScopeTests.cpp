/*
 * Compares two ways of turning a value into JSON text. encodeJSONText is the path under test, and
 * copiedText, which builds the full document first and then prints it, gives the expected result.
 * Both must agree byte for byte on awkward strings, on values nested in messages and containers,
 * and on refusals. Inline literals pin a few results independently, so that a mistake shared by
 * both paths would still show.
 */
#include "Foundation/JSONSpliceScope.hpp"

#include "AmbrelProtocol/AppMessage.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

// Writes a JSONValue through wire() inside its own writer, so the nested document must hold
// the value itself rather than a placeholder.
struct Wrapped {
    JSONValue value;
};

void to_json(nlohmann::json& json, const Wrapped& wrapped)
{
    const JSONValue rewritten = wire(std::map<std::string, JSONValue>{{"inner", wrapped.value}});
    json = nlohmann::json::object();
    writeRequired(json, "rewritten", rewritten);
    // The text is made while the outer write is in progress, so a placeholder left in the nested
    // document would appear here as literal characters.
    writeRequired(json, "text", rewritten.compactString());
}

template <typename T>
std::string copiedText(const T& value)
{
    return compactJSONText(encodeDocument(value, DateForm::MillisecondsSince1970));
}

AppMessage response(JSONValue result)
{
    return AppMessage{RPCResponse{"request-1", std::move(result), std::nullopt}};
}

} // namespace

TEST(JSONSpliceScope, WritesTheSameTextAsTheCopiedDocument)
{
    // Mixes what a printer is likely to treat differently: quotes, backslashes, a control
    // character, accented UTF-8, invalid bytes in both a key and a value, and empty containers.
    const JSONValue odd = JSONValue::object({
        {"quote\"and\\slash/", "line\nbreak\t\x01"},
        {"caf\xc3\xa9", JSONValue::array({1, -2.5, 1e300, true, nullptr, JSONValue::Object{}, JSONValue::Array{}})},
        {"bad \xff utf-8", "also \xfe bad"},
    });
    const std::string oddText = copiedText(odd);
    EXPECT_EQ(encodeJSONText(odd, DateForm::MillisecondsSince1970), oddText);

    EXPECT_EQ(encodeJSONText(response(odd), DateForm::MillisecondsSince1970), copiedText(response(odd)));
    // A null result is still written as a key, and the output is compact with "res" ahead of "t".
    EXPECT_EQ(encodeJSONText(response(nullptr), DateForm::MillisecondsSince1970),
        R"({"res":{"id":"request-1","result":null},"t":"res"})");

    const AppMessage request{RPCRequest{"7", RPCMethod::HostInfo, nullptr}};
    EXPECT_EQ(encodeJSONText(request, DateForm::MillisecondsSince1970), copiedText(request));

    // Places JSONValues inside typed containers, under an empty key, a key with an invalid byte
    // and a three-byte character, so key escaping is compared as well.
    const std::map<std::string, std::vector<JSONValue>> nested{
        {"", {}}, {"k\"\xff", {odd, 3, "x"}}, {"\xe2\x82\xac", {JSONValue::Array{}}}};
    EXPECT_EQ(encodeJSONText(nested, DateForm::MillisecondsSince1970), copiedText(nested));
}

TEST(JSONSpliceScope, NestedDocumentsHoldTheValuesThemselves)
{
    const Wrapped wrapped{JSONValue::object({{"a", 1}})};
    const std::string text = encodeJSONText(wrapped, DateForm::MillisecondsSince1970);
    EXPECT_EQ(text, copiedText(wrapped));
    EXPECT_EQ(text, R"({"rewritten":{"inner":{"a":1}},"text":"{\"inner\":{\"a\":1}}"})");
}

TEST(JSONSpliceScope, RefusesValuesWithNumbersThatAreNotFinite)
{
    const JSONValue infinite = JSONValue::array({std::numeric_limits<double>::infinity()});
    // Both paths must throw, even though the infinity sits inside an array within a response.
    EXPECT_THROW(encodeJSONText(response(infinite), DateForm::MillisecondsSince1970), EncodeError);
    EXPECT_THROW(copiedText(response(infinite)), EncodeError);
    // A failed write leaves no scope behind: the next document holds the value itself.
    EXPECT_EQ(encodeDocument(JSONValue::array({1}), DateForm::MillisecondsSince1970), nlohmann::json::array({1}));
}
