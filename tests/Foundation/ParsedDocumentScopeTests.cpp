/*
 * Checks when a JSON value decoded from a parsed nlohmann document may point into that document
 * instead of copying it. A scope puts one document in force, and step objects record the way from
 * its root to the node being read; share gives a pointer only for a node that such steps reach.
 * Two carrier records take the same rule through the decoding functions, one reading from its own
 * node and one from a copy. Addresses are compared to tell sharing from copying.
 */
#include "Foundation/ParsedDocumentScope.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValue.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

using namespace Foundation;

namespace {

std::shared_ptr<const nlohmann::json> parsed(const char* text)
{
    return std::make_shared<const nlohmann::json>(nlohmann::json::parse(text));
}

// A record that carries JSON as it is, like a response's result.
struct Carrier {
    std::string name;
    std::optional<JSONValue> value;
};

void from_json(const nlohmann::json& json, Carrier& carrier)
{
    readRequired(json, "name", carrier.name);
    readOptional(json, "value", carrier.value);
}

// Reads its value from a copy of its own node, which must never be shared.
struct CopyingCarrier {
    std::optional<JSONValue> value;
};

void from_json(const nlohmann::json& json, CopyingCarrier& carrier)
{
    // copy dies on return, so the value must not point into it.
    const nlohmann::json copy = json;
    readOptional(copy, "value", carrier.value);
}

} // namespace

TEST(ParsedDocumentScope, SharesOnlyNodesTheMarkedStepsLeadTo)
{
    const auto document = parsed(R"({"a":{"b":[10,{"c":true}]},"d":1})");
    const auto other = parsed(R"({"a":{"b":[10,{"c":true}]}})");
    const std::string a = "a", b = "b", index = "[1]", c = "c";
    const auto& nodeA = document->at("a");
    const auto& nodeB = nodeA.at("b");
    const auto& element = nodeB.at(1);

    EXPECT_EQ(ParsedDocumentScope::share(*document), nullptr) << "outside a scope";
    const ParsedDocumentScope scope(document);
    EXPECT_EQ(ParsedDocumentScope::share(*document).get(), document.get());
    EXPECT_EQ(ParsedDocumentScope::share(nodeA), nullptr) << "no step marked";
    {
        // Steps stack from the root down and end with the block, so the next block starts from the
        // root again.
        const ParsedDocumentStep stepA(a, nodeA);
        const ParsedDocumentStep stepB(b, nodeB);
        const ParsedDocumentStep stepIndex(index, element);
        const auto shared = ParsedDocumentScope::share(element);
        EXPECT_EQ(shared.get(), &element);
        // document holds one reference already, so a count above 1 means the node's pointer keeps
        // the whole tree alive.
        EXPECT_GT(shared.use_count(), 1) << "shares ownership of the document";
        const ParsedDocumentStep stepC(c, element.at("c"));
        EXPECT_EQ(ParsedDocumentScope::share(element.at("c")).get(), &element.at("c"));
    }
    {
        const auto& otherA = other->at("a");
        const ParsedDocumentStep stepA(a, otherA);
        EXPECT_EQ(ParsedDocumentScope::share(otherA), nullptr) << "same path in another document";
    }
    {
        const nlohmann::json copyOfA = nodeA;
        const ParsedDocumentStep stepA(a, nodeA);
        // The first step is real but this one leads into a copy, so the path has left the document
        // even though names and content match.
        const ParsedDocumentStep stepB(b, copyOfA.at("b"));
        EXPECT_EQ(ParsedDocumentScope::share(copyOfA.at("b")), nullptr) << "a step through a copy";
    }
    {
        const ParsedDocumentScope inner(other);
        EXPECT_EQ(ParsedDocumentScope::share(*other).get(), other.get());
        // Only the innermost scope counts, so the outer document cannot be shared until inner
        // ends.
        EXPECT_EQ(ParsedDocumentScope::share(*document), nullptr);
    }
    EXPECT_EQ(ParsedDocumentScope::share(*document).get(), document.get()) << "outer scope back in force";
}

TEST(ParsedDocumentScope, ReadersShareNormalValuesAndCopyTheRest)
{
    struct Case {
        const char* name;
        const char* value;
        bool shared;
        const char* compact;
    };
    // The last three rows are not in normal form and need a rewritten copy: 2.0 becomes 2,
    // 9007199254740993 rounds to 2^53 and takes the floating form, and two equivalent keys merge.
    // In that merge the precomposed key with 1 remains, although 2 comes later in the text.
    const Case cases[] = {
        {"plain tree", R"({"items":[{"id":"x","rev":3,"at":1.5,"k":-4}],"ok":null})", true,
            R"({"items":[{"at":1.5,"id":"x","k":-4,"rev":3}],"ok":null})"},
        {"distinct non-ASCII keys", "{\"caf\xc3\xa9\":1,\"cafe\":2}", true, "{\"cafe\":2,\"caf\xc3\xa9\":1}"},
        {"whole number with a fraction part", R"({"n":[2.0]})", false, R"({"n":[2]})"},
        {"integer at 2^53", R"([9007199254740993])", false, R"([9.007199254740992e+15])"},
        {"equivalent keys", "{\"caf\xc3\xa9\":1,\"cafe\xcc\x81\":2}", false, "{\"caf\xc3\xa9\":1}"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto document = std::make_shared<const nlohmann::json>(
            nlohmann::json::parse(std::string(R"({"name":"n","value":)") + testCase.value + "}"));
        const ParsedDocumentScope scope(document);
        const auto carrier = decodeDocument<Carrier>(*document, DateForm::MillisecondsSince1970);
        ASSERT_TRUE(carrier.value);
        // Equal addresses mean that the value is the document's own node and not a copy.
        EXPECT_EQ(&carrier.value->document() == &document->at("value"), testCase.shared);
        EXPECT_EQ(carrier.value->compactString(), testCase.compact);

        const auto copied = decodeDocument<CopyingCarrier>(*document, DateForm::MillisecondsSince1970);
        EXPECT_NE(&copied.value->document(), &document->at("value"));
        EXPECT_EQ(copied.value, carrier.value);
    }
}

TEST(ParsedDocumentScope, DecodedValuesOutliveTheirTextAndScope)
{
    std::optional<Carrier> carrier;
    {
        std::string text = R"({"name":"n","value":{"list":[1,"two",{"three":3.5}]}})";
        carrier = decodeJSON<Carrier>(text);
        // Overwrites the characters while the value is alive, so a value that pointed into the
        // text would show up below.
        text.assign(text.size(), ' ');
    }
    EXPECT_EQ(carrier->value->compactString(), R"({"list":[1,"two",{"three":3.5}]})");
    EXPECT_EQ((*carrier->value)["list"], JSONValue::array({1, "two", JSONValue::object({{"three", 3.5}})}));
}
