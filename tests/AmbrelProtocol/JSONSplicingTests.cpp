/*
 * Holds encodeJSONText to the output of the slower route through a complete JSON document, here
 * with a test type that is written by a FieldIO mapping. The copiedText helper supplies the
 * expected text, and fixed literals back it up in places. Besides plain agreement, the tests cover
 * a document built in the middle of another write and the state left behind by a write that
 * throws.
 */
#include "AmbrelProtocol/AppMessage.hpp"
#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace JSONSplicingTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

// Writes a JSONValue through wire() inside its own writer, so the nested document must hold
// the value itself rather than a placeholder.
struct Wrapped {
    JSONValue value;
};

// Only ever written.
void mapping(FieldIO& io, Wrapped& wrapped)
{
    // Calls wire() while the outer document is being written. Both fields are locals derived from
    // the wrapped value, so nothing would be stored back into it on a read.
    JSONValue rewritten = wire(std::map<std::string, JSONValue>{{"inner", wrapped.value}});
    std::string text = rewritten.compactString();
    io.required("rewritten", rewritten);
    io.required("text", text);
}

// Reference path: encodeDocument yields the whole tree and compactJSONText prints it. The date
// form matches the one passed to encodeJSONText, so that setting cannot cause a difference.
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

TEST(JSONSplicing, WritesTheSameTextAsTheCopiedDocument)
{
    const JSONValue odd = JSONValue::object({
        {"quote\"and\\slash/", "line\nbreak\t\x01"},
        {"caf\xc3\xa9", JSONValue::array({1, -2.5, 1e300, true, nullptr, JSONValue::Object{}, JSONValue::Array{}})},
        {"bad \xff utf-8", "also \xfe bad"},
    });
    // Checked first with the value at the top level, then below as the result of a response, where
    // it sits two objects deep.
    const std::string oddText = copiedText(odd);
    EXPECT_EQ(encodeJSONText(odd, DateForm::MillisecondsSince1970), oddText);

    EXPECT_EQ(encodeJSONText(response(odd), DateForm::MillisecondsSince1970), copiedText(response(odd)));
    EXPECT_EQ(encodeJSONText(response(nullptr), DateForm::MillisecondsSince1970),
        R"({"res":{"id":"request-1","result":null},"t":"res"})");

    const AppMessage request{RPCRequest{"7", RPCMethod::HostInfo, nullptr}};
    EXPECT_EQ(encodeJSONText(request, DateForm::MillisecondsSince1970), copiedText(request));

    // The same odd value appears as an array element beside a number and a string, so separators
    // between different kinds of elements are compared too.
    const std::map<std::string, std::vector<JSONValue>> nested{
        {"", {}}, {"k\"\xff", {odd, 3, "x"}}, {"\xe2\x82\xac", {JSONValue::Array{}}}};
    EXPECT_EQ(encodeJSONText(nested, DateForm::MillisecondsSince1970), copiedText(nested));
}

TEST(JSONSplicing, NestedDocumentsHoldTheValuesThemselves)
{
    const Wrapped wrapped{JSONValue::object({{"a", 1}})};
    const std::string text = encodeJSONText(wrapped, DateForm::MillisecondsSince1970);
    EXPECT_EQ(text, copiedText(wrapped));
    // The inner object shows up twice, once as JSON and once as an escaped string. The literal
    // guards against both paths agreeing on a wrong answer.
    EXPECT_EQ(text, R"({"rewritten":{"inner":{"a":1}},"text":"{\"inner\":{\"a\":1}}"})");
}

TEST(JSONSplicing, RefusesValuesWithNumbersThatAreNotFinite)
{
    const JSONValue infinite = JSONValue::array({std::numeric_limits<double>::infinity()});
    // The exception must come from writing itself, and its type must match that of the copying
    // path on the next line.
    EXPECT_THROW(encodeJSONText(response(infinite), DateForm::MillisecondsSince1970), EncodeError);
    EXPECT_THROW(copiedText(response(infinite)), EncodeError);
    // After a failed write, the next document holds the value itself.
    EXPECT_EQ(encodeDocument(JSONValue::array({1}), DateForm::MillisecondsSince1970), nlohmann::json::array({1}));
}

} // namespace JSONSplicingTests
