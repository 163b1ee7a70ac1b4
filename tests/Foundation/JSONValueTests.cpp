/*
 * Pins down how JSONValue reads text, holds numbers and strings, compares, answers typed questions
 * and writes itself out. Two rules run through the tests: numbers count as doubles, so 1, 1.0 and
 * 1e0 are one value, and strings and keys match by canonical equivalence rather than by bytes.
 * Values that are equal under these rules must also have equal hashes. The later tests look up
 * keys from several threads at once, and convert a small dated record to a value and back.
 */
#include "Foundation/JSONValue.hpp"

#include "Foundation/Date.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONValueCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace JSONValueTests {

using namespace Foundation;

namespace {

// The two spellings differ as bytes, one code point against e plus a combining accent, yet Unicode
// treats them as canonically equivalent.
const std::string precomposedE = "\u00e9";
const std::string decomposedE = "e\u0301";
const std::string kelvinSign = "\u212a"; // Canonically the letter K.

struct Stamped {
    std::string name;
    Date at;
    bool operator==(const Stamped&) const = default;
};

// Used in both directions: from() writes a value through it and decode() reads one back.
void mapping(FieldIO& io, Stamped& stamped)
{
    io.required("name", stamped.name);
    io.required("at", stamped.at);
}

bool isFloatingForm(const std::string& text)
{
    return text.find_first_of(".eE") != std::string::npos;
}

} // namespace

TEST(JSONValueReading, TellsCasesApartByTokenAlone)
{
    struct Case {
        const char* text;
        JSONValue::Kind kind;
    };
    const Case cases[] = {
        {"1", JSONValue::Kind::Number},
        {"0", JSONValue::Kind::Number},
        {"true", JSONValue::Kind::Bool},
        {"false", JSONValue::Kind::Bool},
        {R"("true")", JSONValue::Kind::String},
        {R"("5")", JSONValue::Kind::String},
        {"null", JSONValue::Kind::Null},
        {"[]", JSONValue::Kind::Array},
        {"{}", JSONValue::Kind::Object},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        EXPECT_EQ(JSONValue::parse(testCase.text).kind(), testCase.kind);
    }
    // The readers return an optional, so this checks that there is no answer, not that the answer
    // is false.
    EXPECT_FALSE(JSONValue::parse("1").boolValue());
    EXPECT_FALSE(JSONValue::parse("true").doubleValue());
    EXPECT_NE(JSONValue::parse("1"), JSONValue::parse("true"));
    EXPECT_NE(JSONValue::parse(R"("1")"), JSONValue::parse("1"));
}

TEST(JSONValueReading, RefusesWhatIsNotJSON)
{
    // 01 fails for its leading zero, 1e400 fits the grammar but no finite double, the lone \xff is
    // not UTF-8, and the last text goes on after its value.
    for (const char* text : {"", "tru", "[1,]", "{\"a\"}", "01", "NaN", "1e400", "\"\xff\"", "[1] 2"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JSONValue::parse(text), DecodeError);
    }
    // A nlohmann tree can hold binary data, which JSON has no form for, so wrapping a tree needs
    // its own check.
    EXPECT_THROW(JSONValue::fromDocument(nlohmann::json::binary({1, 2})), DecodeError);
}

TEST(JSONValueReading, RefusesNestingBeyondTheLimitWithoutCrashing)
{
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_EQ(JSONValue::parse(nested(512, '[', ']')).compactString(), nested(512, '[', ']'));
    EXPECT_THROW(JSONValue::parse(nested(513, '[', ']')), DecodeError);
    // At this depth a reader that recursed once per bracket could exhaust the stack, so the limit
    // has to act before that.
    EXPECT_THROW(JSONValue::parse(nested(200000, '[', ']')), DecodeError);
    // Brackets inside strings do not count, even after an escaped quotation mark.
    EXPECT_NO_THROW(JSONValue::parse("[\"\\\"" + nested(1000, '[', '{') + "\"]"));
}

TEST(JSONValueNumbers, SpellingsOfOneReadAlikeAndWriteAsTheInteger)
{
    const JSONValue one = JSONValue::parse("1");
    for (const char* text : {"1", "1.0", "1e0", "10e-1", "1.000"}) {
        SCOPED_TRACE(text);
        const JSONValue value = JSONValue::parse(text);
        EXPECT_EQ(value, one);
        EXPECT_EQ(value.hash(), one.hash());
        EXPECT_EQ(value.compactString(), "1");
    }
}

TEST(JSONValueNumbers, WritesWholeNumbersBelow2To53AsIntegers)
{
    struct Case {
        const char* name;
        double number;
        const char* written; // nullptr: floating form that reads back to the same double.
    };
    // 2^53 is the first whole number whose successor has no double of its own, so the integer form
    // stops at 2^53 - 1 on either side of zero.
    const Case cases[] = {
        {"three", 3, "3"},
        {"negative zero", -0.0, "0"},
        {"1e15", 1e15, "1000000000000000"},
        {"2^53 - 1", 9007199254740991.0, "9007199254740991"},
        {"-(2^53 - 1)", -9007199254740991.0, "-9007199254740991"},
        {"2.5", 2.5, "2.5"},
        {"2^53", 9007199254740992.0, nullptr},
        {"-2^53", -9007199254740992.0, nullptr},
        {"1e20", 1e20, nullptr},
        {"fraction", 0.1, nullptr},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string text = JSONValue(testCase.number).compactString();
        if (testCase.written) {
            EXPECT_EQ(text, testCase.written);
            continue;
        }
        EXPECT_TRUE(isFloatingForm(text)) << text;
        EXPECT_EQ(JSONValue::parse(text).doubleValue(), testCase.number);
    }
    // Read from text, the same rule holds.
    EXPECT_EQ(JSONValue::parse("-0.0").compactString(), "0");
    EXPECT_TRUE(isFloatingForm(JSONValue::parse("9007199254740992").compactString()));
}

TEST(JSONValueNumbers, EveryFiniteDoubleReadsBackBitForBit)
{
    const double numbers[] = {0.1, -2.5, 1e-7, 123456.789, 1.0 / 3.0, 9007199254740994.0,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), -1e300};
    for (const double number : numbers) {
        SCOPED_TRACE(number);
        const auto again = JSONValue::parse(JSONValue(number).compactString()).doubleValue();
        ASSERT_TRUE(again);
        // Comparing bits is stricter than ==, which cannot tell 0.0 from -0.0. Negative zero is
        // not in the list because it is written as 0 and loses its sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*again), std::bit_cast<std::uint64_t>(number));
    }
}

TEST(JSONValueNumbers, IntegersBeyond2To53BecomeTheNearestDouble)
{
    // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2, and the tie goes to the even neighbour,
    // 2^53.
    EXPECT_EQ(JSONValue::parse("9007199254740993").doubleValue(), 9007199254740992.0);
    EXPECT_EQ(JSONValue::parse("-9007199254740993").doubleValue(), -9007199254740992.0);
    // 2^64 + 1 does not fit an unsigned 64-bit integer either, and comes back as the double 2^64.
    EXPECT_EQ(JSONValue::parse("18446744073709551617").doubleValue(), 18446744073709551616.0);
    EXPECT_EQ(JSONValue(9007199254740993LL).doubleValue(), 9007199254740992.0);
    EXPECT_EQ(JSONValue(9007199254740993LL), JSONValue::parse("9007199254740992"));
}

TEST(JSONValueEquality, FollowsIEEEComparisonForNumbers)
{
    const JSONValue notANumber(std::numeric_limits<double>::quiet_NaN());
    // Equality is not reflexive here: a shortcut that called a value equal to itself by address
    // would break this and the array check below.
    EXPECT_NE(notANumber, notANumber);
    EXPECT_NE(JSONValue::array({notANumber}), JSONValue::array({notANumber}));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    // The two zeros have different bits but are equal, so hashing the raw bits of the double would
    // break the hash rule.
    EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
    EXPECT_EQ(JSONValue(2), JSONValue(2.0));
    EXPECT_EQ(JSONValue(2).hash(), JSONValue(2.0).hash());
}

TEST(JSONValueEquality, ObjectsIgnoreMemberOrderButArraysDoNot)
{
    const JSONValue first = JSONValue::parse(R"({"a":1,"b":[1,2],"c":{"x":null,"y":true}})");
    const JSONValue second = JSONValue::parse(R"({"c":{"y":true,"x":null},"b":[1,2],"a":1})");
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.hash(), second.hash());
    EXPECT_NE(JSONValue::parse("[1,2]"), JSONValue::parse("[2,1]"));
    EXPECT_NE(JSONValue::parse(R"({"a":1})"), JSONValue::parse(R"({"a":1,"b":1})"));
    EXPECT_NE(JSONValue::parse(R"({"a":1})"), JSONValue::parse(R"({"b":1})"));
    EXPECT_NE(JSONValue::parse("[]"), JSONValue::parse("{}"));
    EXPECT_NE(JSONValue(), JSONValue(false));
}

TEST(JSONValueEquality, TextComparesByCanonicalEquivalence)
{
    struct Case {
        const char* name;
        std::string first;
        std::string second;
    };
    const Case cases[] = {
        {"precomposed and decomposed", precomposedE, decomposedE},
        {"Kelvin sign and K", kelvinSign, "K"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(JSONValue(testCase.first), JSONValue(testCase.second));
        EXPECT_EQ(JSONValue(testCase.first).hash(), JSONValue(testCase.second).hash());

        const JSONValue firstObject = JSONValue::object({{testCase.first, 1}, {"z", 2}});
        const JSONValue secondObject = JSONValue::object({{"z", 2}, {testCase.second, 1}});
        EXPECT_EQ(firstObject, secondObject);
        EXPECT_EQ(firstObject.hash(), secondObject.hash());
        EXPECT_EQ(firstObject[testCase.second], JSONValue(1));
        EXPECT_EQ(secondObject[testCase.first], JSONValue(1));
    }
    EXPECT_NE(JSONValue("e"), JSONValue(precomposedE));
}

TEST(JSONValueEquality, EquivalentKeysInOneObjectBecomeOneMember)
{
    // Otherwise the two objects below would compare equal with different hashes.
    const JSONValue doubled = JSONValue::parse("{\"" + precomposedE + "\":1,\"" + decomposedE + "\":1}");
    ASSERT_TRUE(doubled.objectValue());
    EXPECT_EQ(doubled.objectValue()->size(), 1u);
    const JSONValue single = JSONValue::parse("{\"" + precomposedE + "\":1}");
    EXPECT_EQ(doubled, single);
    EXPECT_EQ(doubled.hash(), single.hash());

    // Building from a ready set of members has to merge equivalent keys just as parsing does.
    JSONValue::Object members;
    members[precomposedE] = 1;
    members[decomposedE] = 1;
    EXPECT_EQ(JSONValue(members).objectValue()->size(), 1u);

    // Nor may a partner slip past the size check.
    EXPECT_NE(JSONValue::parse("{\"" + precomposedE + "\":1,\"" + decomposedE + "\":1,\"x\":2}"),
        JSONValue::parse("{\"" + precomposedE + "\":1,\"y\":2}"));
}

TEST(JSONValueLiterals, BuildEachCase)
{
    EXPECT_TRUE(JSONValue(nullptr).isNull());
    // A character pointer converts to bool by a built-in conversion, which C++ prefers to making a
    // std::string, so a literal has to be kept from becoming a Bool.
    EXPECT_EQ(JSONValue("text").stringValue(), "text");
    EXPECT_EQ(JSONValue(7).doubleValue(), 7.0);
    EXPECT_EQ(JSONValue(2.5).doubleValue(), 2.5);
    EXPECT_EQ(JSONValue(true).boolValue(), true);
    EXPECT_EQ(JSONValue::array({3, "a", nullptr}).compactString(), R"([3,"a",null])");
}

TEST(JSONValueLiterals, KeyWrittenTwiceKeepsTheLastValue)
{
    EXPECT_EQ(JSONValue::object({{"k", 1}, {"k", 2}}).compactString(), R"({"k":2})");
    const JSONValue equivalent = JSONValue::object({{precomposedE, 1}, {decomposedE, 2}});
    EXPECT_EQ(equivalent.objectValue()->size(), 1u);
    // The later value wins across spellings, so the lookup by the first spelling gives 2.
    EXPECT_EQ(equivalent[precomposedE], JSONValue(2));
}

TEST(JSONValueReaders, AnswerOnlyForTheirOwnCase)
{
    const JSONValue number(2.9);
    // Fractions are cut toward zero: 2.9 gives 2, and -2.9 gives -2 where rounding down would give
    // -3.
    EXPECT_EQ(number.intValue(), 2);
    EXPECT_EQ(JSONValue(-2.9).intValue(), -2);
    EXPECT_EQ(number.doubleValue(), 2.9);
    EXPECT_FALSE(number.boolValue());
    EXPECT_FALSE(number.stringValue());

    const JSONValue digit("3");
    EXPECT_FALSE(digit.intValue());
    EXPECT_FALSE(digit.doubleValue());
    EXPECT_FALSE(JSONValue(true).doubleValue());
    EXPECT_FALSE(JSONValue(true).intValue());
    EXPECT_FALSE(JSONValue(1).boolValue());
    EXPECT_FALSE(JSONValue().stringValue());
    EXPECT_FALSE(JSONValue::array({1}).objectValue());
    EXPECT_FALSE(JSONValue::object({{"a", 1}}).arrayValue());

    for (const JSONValue& value : {JSONValue(false), JSONValue(0), JSONValue(""), JSONValue::array({}),
             JSONValue::object({})}) {
        SCOPED_TRACE(value.compactString());
        EXPECT_FALSE(value.isNull());
    }
    EXPECT_TRUE(JSONValue::parse("null").isNull());
}

TEST(JSONValueReaders, IntValueHasNoAnswerOutsideTheSigned64BitRange)
{
    EXPECT_EQ(JSONValue(-9223372036854775808.0).intValue(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(JSONValue(1e15).intValue(), 1000000000000000);
    // 2^63 is one past the largest int64, and that largest value has no double of its own, so 2^63
    // itself has to be refused. The second number is the next double below -2^63, 2048 further
    // down. Casting one of these to int64 would be undefined behaviour.
    for (const double number : {9223372036854775808.0, -9223372036854777856.0, 1e300,
             std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(JSONValue(number).intValue());
    }
}

TEST(JSONValueReaders, KeyLookupAnswersOnlyForAnObjectHoldingTheKey)
{
    const JSONValue object = JSONValue::parse(R"({"a":{"b":[1]},"n":null})");
    EXPECT_EQ(object["a"], JSONValue::parse(R"({"b":[1]})"));
    // A member holding null gives a filled optional with a null value, while a missing key gives
    // an empty optional.
    EXPECT_EQ(object["n"], JSONValue());
    EXPECT_FALSE(object["missing"]);
    EXPECT_FALSE(JSONValue::parse(R"(["a"])")["a"]);
    EXPECT_FALSE(JSONValue("a")["a"]);
    EXPECT_FALSE(JSONValue()["a"]);
}

TEST(JSONValueReaders, KeyLookupFindsEverySpellingThroughOneIndex)
{
    // The first lookup that misses builds the index; the others use it.
    const JSONValue object = JSONValue::parse("{\"caf" + decomposedE + "\":1,\"" + kelvinSign
        + "\":2,\"plain\":3,\"nested\":{\"" + precomposedE + "\":4}}");
    struct Case {
        std::string key;
        std::optional<JSONValue> expected;
    };
    // The absent row must stay first, since its miss is what makes the later rows go through the
    // index. The rows also show the limits of equivalence: caf is only a prefix, k differs from K
    // in case, and ill-formed UTF-8 finds nothing.
    const Case cases[] = {
        {"absent", std::nullopt},
        {"caf" + precomposedE, JSONValue(1)},
        {"caf" + decomposedE, JSONValue(1)},
        {"K", JSONValue(2)},
        {kelvinSign, JSONValue(2)},
        {"plain", JSONValue(3)},
        {"caf", std::nullopt},
        {"k", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.key);
        EXPECT_EQ(object[testCase.key], testCase.expected);
    }
    EXPECT_EQ((*object["nested"])[decomposedE], JSONValue(4));

    // An assignment drops the index of the object it replaces.
    JSONValue reused = object;
    // Puts the index to use before the assignment; if it survived, K would still give 2 below.
    EXPECT_EQ(reused["K"], JSONValue(2));
    reused = JSONValue::parse("{\"" + precomposedE + "\":5}");
    EXPECT_FALSE(reused["K"]);
    EXPECT_EQ(reused[decomposedE], JSONValue(5));
}

TEST(JSONValueReaders, KeyLookupsFromSeveralThreadsShareOneIndex)
{
    const JSONValue object = JSONValue::parse("{\"caf" + decomposedE + "\":1,\"plain\":2}");
    // Atomic, because the threads all add to this one counter; object is captured by reference, so
    // they also share one value and not copies.
    std::atomic<int> found = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 1000; ++round) {
                found += object["caf" + precomposedE] == JSONValue(1);
                found += !object["absent"];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 4 threads times 1000 rounds times 2 lookups, each adding 1 when right.
    EXPECT_EQ(found, 8000);
}

TEST(JSONValueCompactString, SortsKeysAndLeavesTheSolidusAlone)
{
    EXPECT_EQ(JSONValue::parse(R"({"b":1,"a":{"d":[true,null],"c":"x/y"}})").compactString(),
        R"({"a":{"c":"x/y","d":[true,null]},"b":1})");
    EXPECT_EQ(JSONValue("a/b").compactString(), R"("a/b")");
    EXPECT_EQ(JSONValue("").compactString(), R"("")");
    EXPECT_EQ(JSONValue("\"\n").compactString(), R"("\"\n")");
    EXPECT_EQ(JSONValue(precomposedE).compactString(), "\"" + precomposedE + "\"");
}

TEST(JSONValueCompactString, GivesEmptyTextForANumberThatIsNotFinite)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // One such number, even two objects deep, empties the whole text, rather than leaving a
    // partial one or throwing.
    for (const JSONValue& value : {JSONValue(infinity), JSONValue(-infinity),
             JSONValue(std::numeric_limits<double>::quiet_NaN()), JSONValue::array({1, infinity}),
             JSONValue::object({{"a", JSONValue::object({{"b", infinity}})}})}) {
        EXPECT_EQ(value.compactString(), "");
    }
}

TEST(JSONValueCoding, ReadsTheSameRulesAtEveryDepth)
{
    const JSONValue value = JSONValue::parse(R"([{"a":[1.0,{"b":2e0,"c":[[0.5]]}]},-0.0])");
    // 1.0 becomes 1, 2e0 becomes 2 and -0.0 becomes 0, while 0.5 keeps its fraction.
    EXPECT_EQ(value.compactString(), R"([{"a":[1,{"b":2,"c":[[0.5]]}]},0])");
    EXPECT_EQ(JSONValue::parse(value.compactString()), value);

    // As a field, an element or a map value of a typed document.
    const auto list = decodeJSON<std::vector<JSONValue>>(R"([1.0,"x",null,{"k":true}])");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].compactString(), "1");
    EXPECT_TRUE(list[2].isNull());
    const auto map = decodeJSON<std::map<std::string, JSONValue>>(R"({"v":[1e0]})");
    EXPECT_EQ(map.at("v").compactString(), "[1]");
    // nlohmann prints a double of 1 as 1.0, so the plain 1 shows that the tree holds an integer.
    EXPECT_EQ(encodeDocument(list, DateForm::SecondsSince2001).dump(), R"([1,"x",null,{"k":true}])");
}

TEST(JSONValueCoding, FromWritesDatesAsSecondsSince2001)
{
    const Stamped stamped{"a/b", Date::fromSecondsSince2001(86400.5)};
    const JSONValue value = JSONValue::from(stamped);
    EXPECT_EQ(value["at"], JSONValue(86400.5));
    // Date takes its seconds from another origin; adding 60 to referenceOffset lands 60 seconds
    // after the 2001 reference, which is the number written.
    EXPECT_EQ(JSONValue::from(Stamped{"x", Date{Date::referenceOffset + 60}})["at"]->compactString(), "60");
    EXPECT_EQ(value.decode<Stamped>(), stamped);
    // decode() expects the same number form that from() writes, so ISO text is refused; the next
    // line leaves out a required member.
    EXPECT_THROW(JSONValue::parse(R"({"name":"a","at":"2001-01-01T00:00:00Z"})").decode<Stamped>(), DecodeError);
    EXPECT_THROW(JSONValue::parse(R"({"name":"a"})").decode<Stamped>(), DecodeError);
}

TEST(JSONValueCoding, FromAndDecodeRefuseNumbersThatAreNotFinite)
{
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_THROW(JSONValue::from(Stamped{"x", Date{infinity}}), EncodeError);
    EXPECT_THROW(JSONValue::from(std::vector<double>{1, infinity}), EncodeError);
    // decode reports this as an EncodeError, so callers have to expect that type besides
    // DecodeError.
    EXPECT_THROW(JSONValue::object({{"name", "x"}, {"at", infinity}}).decode<Stamped>(), EncodeError);
}

} // namespace JSONValueTests
