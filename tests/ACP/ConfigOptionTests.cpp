/*
 * Checks how ConfigOption is decoded from the varied JSON that agents send, and how it is encoded
 * again. Decoding brings different shapes to one form: the current value becomes text and grouped
 * options become a flat list. Encoding writes that form, so a group is not restored. Input that
 * cannot be brought to the form has to raise DecodeError.
 */
#include "ACP/ConfigOption.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ConfigOptionTests {

using namespace ACP;
using Foundation::decodeJSON;
using Foundation::DecodeError;

TEST(ConfigOptionCoding, ReadsTheShapesAgentsSend)
{
    struct Case {
        const char* name;
        const char* json;
        std::optional<ConfigOption> expected; // std::nullopt: must be rejected.
    };
    // Booleans become "on" or "off", and a number becomes empty text. In the group case five
    // entries give a, b, c and d: the group is replaced by its b and c, while the entry with a
    // null value is dropped together with its nested x, as is the one with neither value nor
    // options.
    const Case cases[] = {
        {"true current value, name from id", R"({"id":"fast","currentValue":true})",
            ConfigOption{"fast", "fast", {}, {}, "on", {}}},
        {"false current value", R"({"id":"fast","name":"Fast","currentValue":false,"options":null})",
            ConfigOption{"fast", "Fast", {}, {}, "off", {}}},
        {"number current value, options an object", R"({"id":"n","currentValue":3,"options":{}})",
            ConfigOption{"n", "n", {}, {}, "", {}}},
        {"groups flatten in place",
            R"({"id":"model","category":"model","currentValue":"b","type":"select","options":[
                {"value":"a"},
                {"name":"Group","options":[{"value":"b","name":"B","description":"bee"},{"value":"c","name":"C"}]},
                {"value":null,"options":[{"value":"x"}]},
                {"name":"No options"},
                {"value":"d","name":"D"}]})",
            ConfigOption{"model", "model", {}, "model", "b",
                {{"a", "a", {}}, {"b", "B", "bee"}, {"c", "C", {}}, {"d", "D", {}}}}},
        {"missing id", R"({"name":"x"})", std::nullopt},
        {"name not text", R"({"id":"x","name":4})", std::nullopt},
        {"entry is a string", R"({"id":"x","options":["a"]})", std::nullopt},
        {"entry value a number", R"({"id":"x","options":[{"value":1,"name":"one"}]})", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        if (!testCase.expected) {
            EXPECT_THROW(decodeJSON<ConfigOption>(testCase.json), DecodeError);
            continue;
        }
        EXPECT_EQ(decodeJSON<ConfigOption>(testCase.json), *testCase.expected);
    }
}

TEST(ConfigOptionCoding, WritesGroupsFlat)
{
    const auto option = decodeJSON<ConfigOption>(
        R"({"id":"m","currentValue":"a","options":[{"name":"G","options":[{"value":"a","name":"A"}]}]})");
    // The name comes from the id, the group G is gone, and the absent description and category are
    // left out instead of being written as null.
    EXPECT_EQ(Foundation::encodeDocument(option, Foundation::DateForm::SecondsSince2001),
        nlohmann::json::parse(R"({"id":"m","name":"m","currentValue":"a","options":[{"value":"a","name":"A"}]})"));
}

} // namespace ConfigOptionTests
