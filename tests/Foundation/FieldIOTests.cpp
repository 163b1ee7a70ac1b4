/*
 * Exercises FieldIO through sample records whose single mapping function serves both reading and
 * writing. A mapping names each key once and says how absence is treated, and nested records,
 * lists and maps are reached through the mappings of their elements. The tests follow a document
 * through decodeJSON and encodeDocument, checking the path that a DecodeError carries, the date
 * form handed down to nested fields, and tags that choose a variant alternative. The later tests
 * cover whether a JSONValue shares the parsed tree or copies it, and the placeholders that a
 * JSONSplicer later fills with text.
 */
#include "Foundation/FieldIO.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/JSONSplicer.hpp"
#include "Foundation/JSONValueCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace FieldIOTests {

using namespace Foundation;

namespace {

enum class Shade { Light, DeepBlue };

// These texts are matched exactly, case included, when reading: "Light" is refused.
constexpr WireTable<Shade, 2> shadeWire{{
    {Shade::Light, "light"},
    {Shade::DeepBlue, "deep_blue"},
}};

// The parameter has no name because only its type matters: it selects this overload for Shade.
WireTableView<Shade> wireTable(Shade)
{
    // The table has static storage duration, so the view stays valid after the return.
    return shadeWire;
}

struct Part {
    std::int32_t count = 0;
    std::optional<Shade> shade;
    std::optional<Date> madeAt;
    bool operator==(const Part&) const = default;
};

// Reading fills the fields and writing takes them from the same reference, so one list of keys
// serves both directions. The key texts also become the steps of an error path such as
// parts[0].count.
void mapping(FieldIO& io, Part& part)
{
    io.required("count", part.count);
    io.optional("shade", part.shade);
    io.optional("madeAt", part.madeAt);
}

// A record nested between mapped ones.
struct Legacy {
    Part part;
    Date at;
    // Arbitrary JSON two levels down lets the sharing and splicing tests check that the owner and
    // the splicer are passed on to nested records.
    std::optional<JSONValue> extra;
    bool operator==(const Legacy&) const = default;
};

void mapping(FieldIO& io, Legacy& legacy)
{
    io.required("part", legacy.part);
    io.required("at", legacy.at);
    io.optional("extra", legacy.extra);
}

// Between them the members use each way a key can be absent, null, defaulted or bound to its own
// date form, so a single document can test them all.
struct Assembly {
    std::string name;
    bool enabled = false;
    std::vector<Part> parts;
    std::map<std::string, Part> spares;
    std::vector<std::string> tags;
    std::string level = "info";
    JSONValue payload;
    std::optional<Legacy> legacy;
    Date createdAt;
    std::optional<Date> stampedAt;
    bool operator==(const Assembly&) const = default;
};

void mapping(FieldIO& io, Assembly& assembly)
{
    io.required("name", assembly.name);
    io.required("enabled", assembly.enabled);
    io.required("parts", assembly.parts);
    io.required("spares", assembly.spares);
    // An empty list stands for an absent key: missing and null both read as empty, and an empty
    // list is left out when writing.
    io.optional("tags", assembly.tags);
    // Missing and null read as "info", yet the key is written even when the level equals this
    // fallback.
    io.optionalOr("level", assembly.level, "info");
    // The key must be present, but null is a valid value for it and is written as null.
    io.nullable("payload", assembly.payload);
    io.optional("legacy", assembly.legacy);
    io.required("createdAt", assembly.createdAt);
    // The fixed form applies to this field alone; createdAt above still follows the form of the
    // whole call.
    io.withDateForm(DateForm::ISO8601).optional("stampedAt", assembly.stampedAt);
}

// A tagged union whose unknown tags read as Other, beside one that refuses them.
struct Circle {
    double radius = 0;
    bool operator==(const Circle&) const = default;
};

struct Square {
    double side = 0;
    bool operator==(const Square&) const = default;
};

// It keeps nothing of an unknown shape, neither its tag nor its fields, so such a shape is written
// back as "other".
struct Other {
    bool operator==(const Other&) const = default;
};

struct Shape {
    std::variant<Circle, Square, Other> value;
    bool operator==(const Shape&) const = default;
};

// The order must match the alternatives of Shape's variant, because a tag names the alternative at
// its own position.
constexpr std::array<std::string_view, 3> shapeTags{"circle", "square", "other"};

void mapFields(FieldIO& io, Circle& circle)
{
    io.required("radius", circle.radius);
}

void mapFields(FieldIO& io, Square& square)
{
    io.required("side", square.side);
}

void mapFields(FieldIO&, Other&)
{
}

void mapping(FieldIO& io, Shape& shape)
{
    // The tag has to come before the visit. When reading, it puts the named alternative into
    // shape.value, and the visit then fills that one's fields. A fresh Shape holds a Circle, so
    // with the order reversed a square would be asked for a radius. Other is what an unknown text
    // selects.
    io.tag<Other>("kind", shape.value, shapeTags);
    std::visit([&io](auto& fields) { mapFields(io, fields); }, shape.value);
}

struct StrictShape {
    std::variant<Circle, Square> value;
};

void mapping(FieldIO& io, StrictShape& shape)
{
    // No fallback type is given, so a text outside the two tags is a DecodeError at "kind".
    io.tag("kind", shape.value, std::array<std::string_view, 2>{"circle", "square"});
    std::visit([&io](auto& fields) { mapFields(io, fields); }, shape.value);
}

// Only the keys that must be present appear. The payload is null because a nullable key may be
// null but not missing.
constexpr const char* smallestAssembly
    = R"({"name":"a","enabled":true,"parts":[{"count":1}],"spares":{},"payload":null,"createdAt":5})";

// The smallest valid Assembly with one member replaced; nullptr as value removes the key.
std::string assemblyWith(const char* key, const char* value)
{
    nlohmann::json json = nlohmann::json::parse(smallestAssembly);
    // The pointer decides, not the text: nullptr erases the key, while the text "null" stores a
    // JSON null under it.
    if (value)
        json[key] = nlohmann::json::parse(value);
    else
        json.erase(key);
    return json.dump();
}

Assembly fullAssembly()
{
    // Each date is a second or more after the one before, so a date written under the wrong key
    // shows up. Only createdAt has a fraction, which tells the forms that keep it from ISO 8601.
    const Part part{2, Shade::DeepBlue, Date{1700000000}};
    // The values are listed in the order of Assembly's members, so a change of that order has to
    // be made here too. The second part has no shade or date, which shows absent keys inside a
    // list.
    return Assembly{"n", true, {part, Part{3, std::nullopt, std::nullopt}}, {{"k", Part{4, Shade::Light, std::nullopt}}},
        {"x", "y"}, "warning", JSONValue::object({{"any", JSONValue::array({1, "two", nullptr})}}),
        Legacy{part, Date{1700000001}, JSONValue::array({true})}, Date{1700000002.25}, Date{1700000003}};
}

} // namespace

TEST(FieldIOReading, DecodesOrRejectsEachMember)
{
    struct Case {
        const char* name;
        const char* key;
        const char* value; // nullptr: the key is missing.
        const char* failingPath; // nullptr: the document reads.
    };
    // Paths join keys with dots and put list positions in brackets from zero, so the empty object
    // in [{"count":1},{}] fails at parts[1].count. A path stops at the element itself when that
    // has the wrong type, as with parts[1]. The count 2147483648 is one past the largest 32-bit
    // signed integer, while 1.0 is whole and reads as 1.
    const Case cases[] = {
        {"unknown key", "extra", R"({"x":[1]})", nullptr},
        {"required missing", "name", nullptr, "name"},
        {"required null", "name", "null", "name"},
        {"text from number", "name", "5", "name"},
        {"Boolean from 1", "enabled", "1", "enabled"},
        {"Boolean from text", "enabled", R"("true")", "enabled"},
        {"list from object", "parts", "{}", "parts"},
        {"whole integer written 1.0", "parts", R"([{"count":1.0}])", nullptr},
        {"fractional integer", "parts", R"([{"count":1.5}])", "parts[0].count"},
        {"beyond 32 bits", "parts", R"([{"count":2147483648}])", "parts[0].count"},
        {"nested required missing", "parts", R"([{"count":1},{}])", "parts[1].count"},
        {"element not an object", "parts", R"([{"count":1},2])", "parts[1]"},
        {"unknown enumeration text", "parts", R"([{"count":1,"shade":"dark"}])", "parts[0].shade"},
        {"enumeration text in other case", "parts", R"([{"count":1,"shade":"Light"}])", "parts[0].shade"},
        {"enumeration from number", "parts", R"([{"count":1,"shade":0}])", "parts[0].shade"},
        {"map value", "spares", R"({"k":{"count":true}})", "spares.k.count"},
        {"optional list null", "tags", "null", nullptr},
        {"optional list of the wrong type", "tags", R"(["a",2])", "tags[1]"},
        {"fallback of the wrong type", "level", "7", "level"},
        {"nullable missing", "payload", nullptr, "payload"},
        {"nullable of any shape", "payload", R"([{"a":null}])", nullptr},
        {"nested record", "legacy", R"({"part":{"count":1},"at":5})", nullptr},
        {"inside a nested record", "legacy", R"({"part":{"count":"1"},"at":5})", "legacy.part.count"},
        {"date in another form", "createdAt", R"("2023-11-14T22:13:20Z")", "createdAt"},
        {"fixed date form", "stampedAt", R"("2023-11-14T22:13:20Z")", nullptr},
        {"fixed date form refuses the coder's", "stampedAt", "5", "stampedAt"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string text = assemblyWith(testCase.key, testCase.value);
        if (!testCase.failingPath) {
            // The form matters here: createdAt is the number 5 in the base document, which a text
            // form would refuse in every case.
            EXPECT_NO_THROW(decodeJSON<Assembly>(text, DateForm::MillisecondsSince1970));
            continue;
        }
        try {
            decodeJSON<Assembly>(text, DateForm::MillisecondsSince1970);
            // Reached only when the document was read although a failing path is given; the
            // message shows the text.
            ADD_FAILURE() << "read " << text;
        } catch (const DecodeError& error) {
            EXPECT_EQ(error.path(), testCase.failingPath) << error.what();
        }
    }
    // An empty list isn't taken as an object without keys.
    EXPECT_THROW(decodeJSON<Assembly>("[]"), DecodeError);
}

TEST(FieldIOReading, EmptyOptionalsAndFallbacksForMissingOrNullKeys)
{
    // The cast gives both list elements the type const char*. A bare nullptr beside a string
    // literal would leave the loop without a common element type.
    for (const char* value : {static_cast<const char*>(nullptr), "null"}) {
        SCOPED_TRACE(value ? value : "missing");
        Assembly read = decodeJSON<Assembly>(assemblyWith("tags", value), DateForm::MillisecondsSince1970);
        EXPECT_TRUE(read.tags.empty());
        read = decodeJSON<Assembly>(assemblyWith("level", value), DateForm::MillisecondsSince1970);
        EXPECT_EQ(read.level, "info");
        read = decodeJSON<Assembly>(assemblyWith("legacy", value), DateForm::MillisecondsSince1970);
        EXPECT_FALSE(read.legacy);
    }
    EXPECT_TRUE(decodeJSON<Assembly>(smallestAssembly, DateForm::MillisecondsSince1970).payload.isNull());
}

TEST(FieldIOWriting, LeavesEmptyOptionalsOutAndWritesFallbacksAndNullables)
{
    const Assembly bare{"a/b", false, {}, {}, {}, "info", nullptr, std::nullopt, Date{1}, std::nullopt};
    // The tags, legacy and stampedAt keys are absent, while level and payload stay. The library
    // keeps object keys sorted, hence the order, and Date{1} is written as the floating-point
    // number 1000.0.
    EXPECT_EQ(encodeDocument(bare, DateForm::MillisecondsSince1970).dump(),
        R"({"createdAt":1000.0,"enabled":false,"level":"info","name":"a/b","parts":[],"payload":null,"spares":{}})");

    const Assembly full = fullAssembly();
    const nlohmann::json written = encodeDocument(full, DateForm::MillisecondsSince1970);
    EXPECT_EQ(written.at("parts").at(0).at("shade"), "deep_blue");
    EXPECT_FALSE(written.at("parts").at(1).contains("shade"));
    EXPECT_EQ(written.at("tags"), nlohmann::json::array({"x", "y"}));
    // The round trip is exact because milliseconds keep the quarter of createdAt, and stampedAt,
    // always in ISO 8601, is a whole second.
    EXPECT_EQ(decodeJSON<Assembly>(written.dump(), DateForm::MillisecondsSince1970), full);
    EXPECT_EQ(decodeJSON<Assembly>(encodeDocument(bare, DateForm::MillisecondsSince1970).dump(),
                  DateForm::MillisecondsSince1970),
        bare);
}

TEST(FieldIODates, EveryFieldTakesTheCodersFormUnlessItsOwnIsFixed)
{
    const Assembly full = fullAssembly();
    struct Case {
        DateForm form;
        nlohmann::json createdAt;
        nlohmann::json legacyAt; // A record nested inside a mapped one.
        nlohmann::json madeAt; // A mapped record inside that one.
    };
    // The same instant in each form: 1700000002.25 is 1700000002250 milliseconds, or 721692802.25
    // seconds after the start of 2001, or second 22 in ISO 8601, which drops the quarter.
    const Case cases[] = {
        {DateForm::MillisecondsSince1970, 1700000002250.0, 1700000001000.0, 1700000000000.0},
        {DateForm::SecondsSince2001, 721692802.25, 721692801.0, 721692800.0},
        {DateForm::ISO8601, "2023-11-14T22:13:22Z", "2023-11-14T22:13:21Z", "2023-11-14T22:13:20Z"},
        {DateForm::RFC3339, "2023-11-14T22:13:22.250Z", "2023-11-14T22:13:21.000Z", "2023-11-14T22:13:20.000Z"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.createdAt.dump());
        const nlohmann::json written = encodeDocument(full, testCase.form);
        EXPECT_EQ(written.at("createdAt"), testCase.createdAt);
        EXPECT_EQ(written.at("legacy").at("at"), testCase.legacyAt);
        EXPECT_EQ(written.at("legacy").at("part").at("madeAt"), testCase.madeAt);
        // The expected text is the same for all four forms, since the mapping fixes the form of
        // this field.
        EXPECT_EQ(written.at("stampedAt"), "2023-11-14T22:13:23Z");
        const Assembly read = decodeJSON<Assembly>(written.dump(), testCase.form);
        // Whole records aren't compared, because createdAt loses its quarter second in the ISO
        // 8601 case. The dates compared here are whole seconds and survive each form.
        EXPECT_EQ(read.legacy, full.legacy);
        EXPECT_EQ(read.stampedAt, full.stampedAt);
    }
}

TEST(FieldIOEnumerations, CodeThroughTheirTableEverywhere)
{
    // The table must be found at the top level, as a list element and as a map value, not only
    // behind a named key.
    EXPECT_EQ(encodeDocument(std::vector<Shade>{Shade::DeepBlue, Shade::Light}, DateForm::SecondsSince2001),
        nlohmann::json::array({"deep_blue", "light"}));
    EXPECT_EQ(encodeDocument(Shade::DeepBlue, DateForm::SecondsSince2001), "deep_blue");
    EXPECT_EQ(decodeJSON<Shade>(R"("light")"), Shade::Light);
    EXPECT_THROW(decodeJSON<Shade>(R"("dark")"), DecodeError);
    EXPECT_THROW(decodeJSON<Shade>("1"), DecodeError);
    const auto shades = decodeJSON<std::map<std::string, Shade>>(R"({"a":"deep_blue"})");
    EXPECT_EQ(shades.at("a"), Shade::DeepBlue);
}

TEST(FieldIOTags, NameTheAlternativeAndReadUnknownTagsAsTheFallback)
{
    const auto write = [](const Shape& shape) { return encodeDocument(shape, DateForm::SecondsSince2001); };
    // The radius is a double and the parsed 2 an integer; the library compares such numbers by
    // value, so they are equal.
    EXPECT_EQ(write(Shape{Circle{2}}), nlohmann::json::parse(R"({"kind":"circle","radius":2})"));
    EXPECT_EQ(write(Shape{Other{}}), nlohmann::json::parse(R"({"kind":"other"})"));
    EXPECT_EQ(decodeJSON<Shape>(R"({"kind":"square","side":3})"), Shape{Square{3}});
    EXPECT_EQ(decodeJSON<Shape>(R"({"kind":"hexagon","side":3})"), Shape{Other{}});
    // Tags are matched with their case, so "Circle" is an unknown tag and reads as Other, with the
    // radius ignored.
    EXPECT_EQ(decodeJSON<Shape>(R"({"kind":"Circle","radius":1})"), Shape{Other{}});

    struct Case {
        const char* text;
        const char* failingPath;
    };
    // The fallback covers unknown texts only. A missing tag or a number in its place still fails
    // at "kind", and a known tag without its field fails at that field.
    const Case cases[] = {
        {R"({"kind":"circle"})", "radius"},
        {R"({"radius":1})", "kind"},
        {R"({"kind":1,"radius":1})", "kind"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        try {
            decodeJSON<Shape>(testCase.text);
            ADD_FAILURE();
        } catch (const DecodeError& error) {
            EXPECT_EQ(error.path(), testCase.failingPath);
        }
    }
    try {
        decodeJSON<std::vector<StrictShape>>(R"([{"kind":"circle","radius":1},{"kind":"hexagon"}])");
        ADD_FAILURE();
    } catch (const DecodeError& error) {
        // The list is the top of the document, so the path starts with the index.
        EXPECT_EQ(error.path(), "[1].kind");
    }
}

TEST(FieldIOSharing, ValuesShareTheDocumentTheReaderOwns)
{
    struct Case {
        const char* name;
        const char* value;
        bool shared;
        const char* compact;
    };
    // A value is shared only if the tree can stand as parsed. It is rebuilt when 2.0 becomes 2,
    // when 9007199254740993, which is 2^53 + 1, becomes the nearest double, or when two keys
    // differ only in how the accent is composed. In that last case the composed key remains, with
    // the value 1.
    const Case cases[] = {
        {"plain tree", R"({"items":[{"id":"x","rev":3,"at":1.5,"k":-4}],"ok":null})", true,
            R"({"items":[{"at":1.5,"id":"x","k":-4,"rev":3}],"ok":null})"},
        {"null", "null", true, "null"},
        {"distinct non-ASCII keys", "{\"caf\xc3\xa9\":1,\"cafe\":2}", true, "{\"cafe\":2,\"caf\xc3\xa9\":1}"},
        {"whole number with a fraction part", R"([2.0])", false, "[2]"},
        {"integer at 2^53", R"([9007199254740993])", false, R"([9.007199254740992e+15])"},
        {"equivalent keys", "{\"caf\xc3\xa9\":1,\"cafe\xcc\x81\":2}", false, "{\"caf\xc3\xa9\":1}"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string value = testCase.value;
        // The same value goes in twice, directly as the payload and inside the nested record, so
        // both routes are checked against one expectation.
        const auto document = std::make_shared<const nlohmann::json>(nlohmann::json::parse(
            R"({"name":"a","enabled":true,"parts":[],"spares":{},"createdAt":5,"payload":)" + value
            + R"(,"legacy":{"part":{"count":1},"at":5,"extra":)" + value + "}}"));
        Assembly read;
        // The last argument is the owner of the tree being read. It lets a JSONValue refer to
        // nodes inside the tree and keep the tree alive.
        FieldIO::decode(*document, read, DateForm::MillisecondsSince1970, document);
        // Comparing addresses tells sharing from copying, which equal contents could not.
        EXPECT_EQ(&read.payload.document() == &document->at("payload"), testCase.shared);
        // A null under an optional key reads as absent, so the null case has no extra to compare.
        if (read.legacy->extra) {
            EXPECT_EQ(&read.legacy->extra->document() == &document->at("legacy").at("extra"), testCase.shared)
                << "through a nested record";
        }
        EXPECT_EQ(read.payload, JSONValue::parse(value));
        EXPECT_EQ(read.payload.compactString(), testCase.compact);

        Assembly copied;
        // Without an owner nothing would keep the tree alive for the values, so even the plain
        // tree must be copied. The contents still have to equal those of the shared read.
        FieldIO::decode(*document, copied, DateForm::MillisecondsSince1970, nullptr);
        EXPECT_NE(&copied.payload.document(), &document->at("payload")) << "a reader that owns nothing copies";
        EXPECT_EQ(copied, read);
    }
}

TEST(FieldIOSharing, DecodedValuesOutliveTheirText)
{
    std::map<std::string, JSONValue> read;
    {
        std::string text = R"({"value":{"list":[1,"two",{"three":3.5}]}})";
        read = decodeJSON<std::map<std::string, JSONValue>>(text);
        // Overwriting the characters before the string is destroyed makes a value that still
        // pointed into the text show spaces.
        text.assign(text.size(), ' ');
    }
    EXPECT_EQ(read.at("value").compactString(), R"({"list":[1,"two",{"three":3.5}]})");
    EXPECT_EQ(read.at("value")["list"], JSONValue::array({1, "two", JSONValue::object({{"three", 3.5}})}));
}

TEST(FieldIOSplicing, LeavesPlaceholdersWhereValuesGoAndWritesTheirText)
{
    const Assembly full = fullAssembly();
    JSONSplicer splicer;
    nlohmann::json document;
    // With a splicer, each JSONValue is left out of the tree and marked by a binary node, so this
    // document is complete only together with the same splicer.
    FieldIO::encode(document, full, DateForm::MillisecondsSince1970, &splicer);
    // Parsing JSON text never yields a binary node, so a placeholder can't be confused with a
    // value from a parsed document.
    EXPECT_TRUE(document.at("payload").is_binary());
    EXPECT_TRUE(document.at("legacy").at("extra").is_binary()) << "through a nested record";

    const std::string copiedText = compactJSONText(encodeDocument(full, DateForm::MillisecondsSince1970));
    // Splicing must not change the output: the spliced text, the text of the copied tree and the
    // result of encodeJSONText are the same.
    EXPECT_EQ(splicer.compactText(document), copiedText);
    EXPECT_EQ(encodeJSONText(full, DateForm::MillisecondsSince1970), copiedText);
}

TEST(FieldIOValues, JSONValuesCodeRecordsWithTheDefaultForm)
{
    const Part part{7, Shade::Light, Date{2}};
    // The default form counts seconds from 2001, so 2 - 978307200 = -978307198.
    EXPECT_EQ(JSONValue::from(part).document(),
        nlohmann::json::parse(R"({"count":7,"shade":"light","madeAt":-978307198.0})"));
    EXPECT_EQ(JSONValue::from(part).decode<Part>(), part);
    EXPECT_THROW(JSONValue::parse(R"({"count":true})").decode<Part>(), DecodeError);
}

} // namespace FieldIOTests
