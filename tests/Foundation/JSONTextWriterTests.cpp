/*
 * Checks that text written straight from a record's fields has the same bytes as text made by
 * building a document first and printing that. Small records, plain lists and maps fill a table of
 * named cases; each case carries one closure per path, and a single test calls both under two date
 * forms. Further tests compare the error messages of the two paths for numbers that are not
 * finite, and check that a value wrapping ready-written text reads, compares and hashes like a
 * parsed one.
 */
#include "Foundation/JSONTextWriter.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace JSONTextWriterTests {

using namespace Foundation;

namespace {

// Two UTF-8 spellings of the same letter, one code point against e plus a combining accent. They
// are canonically equivalent but differ as bytes, so a std::map keeps them as two keys.
const std::string precomposedE = "\xC3\xA9";
const std::string decomposedE = "e\xCC\x81";

// Members named out of key order, around a nested record, a list and a map.
struct Inner {
    std::string zeta;
    std::optional<std::int64_t> alpha;
    bool operator==(const Inner&) const = default;
};

void mapping(FieldIO& io, Inner& inner)
{
    io.required("zeta", inner.zeta);
    io.optional("alpha", inner.alpha);
}

struct Outer {
    double number = 0;
    std::vector<Inner> list;
    std::map<std::string, Inner> byName;
    Inner inner;
    std::vector<std::optional<std::int64_t>> holes;
    JSONValue payload;
    std::optional<Bytes> blob;
    Date at;
    bool operator==(const Outer&) const = default;
};

void mapping(FieldIO& io, Outer& outer)
{
    io.required("number", outer.number);
    io.required("list", outer.list);
    io.required("byName", outer.byName);
    io.required("inner", outer.inner);
    io.required("holes", outer.holes);
    io.nullable("payload", outer.payload);
    io.optional("blob", outer.blob);
    io.required("at", outer.at);
    // The date goes out a second time under its own key with the form fixed here, so isoAt does
    // not depend on the form the caller passes.
    io.withDateForm(DateForm::ISO8601).required("isoAt", outer.at);
}

// A record written as one plain value, and one writing a key twice.
struct Token {
    std::string text;
};

void mapping(FieldIO& io, Token& token)
{
    io.value(token.text);
}

struct Twice {
    std::int64_t first = 0;
    std::int64_t second = 0;
};

void mapping(FieldIO& io, Twice& twice)
{
    io.required("b", twice.first);
    io.required("a", twice.first);
    // With Twice{1, 2} the writes are b=1, a=1, b=2, so both paths must settle on the same value
    // for b and the same place for it.
    io.required("b", twice.second);
}

template <typename T>
std::string documentText(const T& value, DateForm form)
{
    // The tree is printed by JSONValue, so this text follows its rules: keys sorted, equivalent
    // keys merged, whole numbers below 2^53 as integers.
    return JSONValue::fromDocument(encodeDocument(value, form)).compactString();
}

struct Case {
    std::string name;
    // The text written straight from the fields, and the text of the document path.
    std::function<std::string(DateForm)> written;
    std::function<std::string(DateForm)> documented;
};

template <typename T>
Case textCase(std::string name, T value)
{
    return {std::move(name), [value](DateForm form) { return encodeValueText(value, form); },
        [value](DateForm form) { return documentText(value, form); }};
}

std::vector<Case> cases()
{
    const auto maxInt = std::numeric_limits<std::int64_t>::max();
    const auto minInt = std::numeric_limits<std::int64_t>::min();
    // The braces fill the fields in their declared order. The values aim at the edges: a negative
    // zero, an alpha with no value, an empty place inside a list, and a date with half a
    // millisecond.
    Outer outer{-0.0, {{"z", 1}, {"y", std::nullopt}}, {{"b", {"b", 2}}, {"a", {"a", 3}}}, {"i", 4},
        {1, std::nullopt}, JSONValue::object({{"k", JSONValue::array({1.5, "x"})}}), Bytes{0, 255},
        Date::fromMillisecondsSince1970(1765843200123.5)};
    Outer empty;
    empty.payload = JSONValue::fromWrittenText(R"({"a":[true,null]})");
    // The number lists step across 2^53: 9007199254740991 is still printed as an integer,
    // 9007199254740992 takes the floating form. The string with a zero byte is given its length,
    // 4, because it would otherwise end at that byte.
    return {
        textCase("nested records, lists and maps", outer),
        textCase("empty members and a written payload", empty),
        textCase("escapes", std::vector<std::string>{"quote\" back\\ slash/", "\b\f\n\r\t", std::string("\x00\x01\x1f\x7f", 4),
                                 "h" + precomposedE + "llo \xF0\x9F\x91\x8D"}),
        textCase("ill-formed UTF-8", std::vector<std::string>{"\xFF\xFE ok", "cut \xC3", "\xED\xA0\x80 surrogate"}),
        textCase("doubles", std::vector<double>{0.0, -0.0, 0.1, -2.5, 1e300, -1e-7, 123456789.125, 9007199254740991.0,
                                9007199254740992.0, 1e16, 4.35e-310}),
        textCase("integers", std::vector<std::int64_t>{0, -1, 9007199254740991, -9007199254740991, 9007199254740992,
                                 -9007199254740992, maxInt, minInt}),
        textCase("unsigned integers", std::vector<std::uint64_t>{0, 9007199254740991, 9007199254740992,
                                          std::numeric_limits<std::uint64_t>::max()}),
        textCase("small integers", std::vector<std::int32_t>{-2147483647 - 1, 7}),
        textCase("Booleans", std::vector<bool>{true, false}),
        textCase("keys that need escapes", std::map<std::string, bool>{{"a\"b", true}, {"\x01", false}, {"", true}}),
        textCase("canonically equivalent keys", std::map<std::string, int>{{"caf" + precomposedE, 1},
                                                    {"caf" + decomposedE, 2}, {"other", 3}}),
        textCase("a record written as one value", std::vector<Token>{{"a"}, {"b"}}),
        textCase("a key written twice", Twice{1, 2}),
        textCase("an empty map and list", std::map<std::string, std::vector<int>>{{"x", {}}}),
    };
}

} // namespace

TEST(JSONTextWriter, WritesTheBytesOfTheDocumentPath)
{
    for (const Case& textCase : cases()) {
        for (const DateForm form : {DateForm::MillisecondsSince1970, DateForm::SecondsSince2001}) {
            SCOPED_TRACE(textCase.name);
            EXPECT_EQ(textCase.written(form), textCase.documented(form));
        }
    }
}

TEST(JSONTextWriter, RefusesNumbersThatAreNotFiniteAsTheDocumentPathDoes)
{
    const double infinity = std::numeric_limits<double>::infinity();
    Outer outer;
    outer.number = std::numeric_limits<double>::quiet_NaN();
    Outer inPayload;
    inPayload.payload = JSONValue::array({1, -infinity});
    for (const Outer& value : {outer, inPayload}) {
        std::string documentMessage;
        try {
            (void)encodeDocument(value, DateForm::MillisecondsSince1970);
        } catch (const EncodeError& error) {
            // Stays empty when nothing was thrown, which the check after this block reports.
            documentMessage = error.what();
        }
        EXPECT_FALSE(documentMessage.empty());
        try {
            (void)encodeValueText(value, DateForm::MillisecondsSince1970);
            ADD_FAILURE() << "written";
        } catch (const EncodeError& error) {
            EXPECT_EQ(error.what(), documentMessage);
        }
    }
}

TEST(JSONTextWriter, AValueOfWrittenTextReadsAsItsDocument)
{
    const JSONValue document = JSONValue::parse(R"({"b":[1,2.5,"x"],"a":{"c":null}})");
    // compactString sorts the keys, so the wrapped text starts with a although the source text
    // starts with b.
    const JSONValue written = JSONValue::fromWrittenText(document.compactString());
    ASSERT_NE(written.writtenText(), nullptr);
    EXPECT_EQ(document.writtenText(), nullptr);
    EXPECT_EQ(*written.writtenText(), R"({"a":{"c":null},"b":[1,2.5,"x"]})");
    EXPECT_EQ(written.compactString(), *written.writtenText());
    EXPECT_EQ(written, document);
    EXPECT_EQ(written.hash(), document.hash());
    EXPECT_EQ(written.kind(), JSONValue::Kind::Object);
    EXPECT_EQ(written["b"], JSONValue::array({1, 2.5, "x"}));

    // Carried inside a record, it is written as its text.
    Outer outer;
    outer.payload = written;
    // Copied first and then changed in one field, so the records differ only in whether the
    // payload holds written text or a parsed document.
    Outer copied = outer;
    copied.payload = document;
    EXPECT_EQ(encodeJSONText(outer, DateForm::MillisecondsSince1970), encodeJSONText(copied, DateForm::MillisecondsSince1970));
    EXPECT_EQ(compactJSONText(encodeDocument(outer, DateForm::MillisecondsSince1970)),
        compactJSONText(encodeDocument(copied, DateForm::MillisecondsSince1970)));
}

TEST(JSONTextWriter, CopiesOfAWrittenValueParseItOnceAcrossThreads)
{
    const JSONValue written = JSONValue::fromWrittenText(R"({"a":[1,2],"b":"x"})");
    std::vector<std::thread> threads;
    // One slot per thread. The vector has its full size before the first thread starts, so the
    // captured references stay valid and no two threads write to the same int.
    std::vector<int> matches(4, 0);
    for (int& matched : matches) {
        threads.emplace_back([copy = written, &matched] {
            // A round adds 1 only when the lookup is right and both calls of document() return the
            // same address, so 200 rounds must give 200.
            for (int round = 0; round < 200; ++round)
                matched += copy["b"] == JSONValue("x") && &copy.document() == &copy.document();
        });
    }
    // The counts may be read only after the joins, which order the threads' writes before the
    // checks.
    for (auto& thread : threads)
        thread.join();
    for (const int matched : matches)
        EXPECT_EQ(matched, 200);
    EXPECT_EQ(written["a"], JSONValue::array({1, 2}));
}

} // namespace JSONTextWriterTests
