/*
 * Decodes tool call JSON into ToolCallFields and ToolCallContent and encodes values back, to fix
 * how forgiving the coding is. Unknown words are tolerated, values of a wrong type are errors, and
 * absent members stay absent when written. Written results are compared as parsed JSON, so member
 * order and spacing play no part.
 */
#include "ACP/ToolCallFields.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ToolCallFieldsTests {

using namespace ACP;
using Foundation::decodeJSON;
using Foundation::DecodeError;
using Foundation::JSONValue;

TEST(ToolCallFieldsCoding, KeepsToolCallsWithWordsNewerThanOurs)
{
    // The two enums treat an unknown word differently: kind becomes Other, status becomes nullopt.
    // A null kind, checked last, counts as absent rather than as Other.
    const auto fields = decodeJSON<ToolCallFields>(R"({"toolCallId":"t","kind":"teleport","status":"queued"})");
    EXPECT_EQ(fields.kind, ToolKind::Other);
    EXPECT_EQ(fields.status, std::nullopt);
    const auto known = decodeJSON<ToolCallFields>(R"({"toolCallId":"t","kind":"switch_mode","status":"in_progress"})");
    EXPECT_EQ(known.kind, ToolKind::SwitchMode);
    EXPECT_EQ(known.status, ToolCallStatus::InProgress);
    EXPECT_EQ(decodeJSON<ToolCallFields>(R"({"toolCallId":"t","kind":null})").kind, std::nullopt);
}

TEST(ToolCallFieldsCoding, RejectsDamagedMembers)
{
    // Tolerance ends at the type: the kind "teleport" is accepted, but the kind 3 is not. Damage
    // inside a single location or content block fails the whole tool call.
    const char* cases[] = {
        R"({"title":"no id"})",
        R"({"toolCallId":"t","kind":3})",
        R"({"toolCallId":"t","locations":[{"path":"a","line":"12"}]})",
        R"({"toolCallId":"t","content":[{"type":"content","content":{"type":"image","data":"x"}}]})",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        EXPECT_THROW(decodeJSON<ToolCallFields>(json), DecodeError);
    }
}

TEST(ToolCallFieldsCoding, ContentItemsReadTolerantlyAndWriteBack)
{
    struct Case {
        const char* json;
        const char* written;
    };
    // What is written may differ from what was read: a diff without oldText gains an explicit
    // null, a terminal without an id gains an empty one, and the extra member of a text block is
    // lost. A bare string passes through unchanged.
    const Case cases[] = {
        {R"({"type":"diff","path":"a","newText":"n"})", R"({"type":"diff","path":"a","oldText":null,"newText":"n"})"},
        {R"({"type":"terminal"})", R"({"type":"terminal","terminalId":""})"},
        {R"({"type":"content"})", R"({"type":"content"})"},
        {R"("just text")", R"("just text")"},
        {R"({"type":"content","content":{"type":"text","text":"x","extra":1}})",
            R"({"type":"content","content":{"type":"text","text":"x"}})"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        const auto item = decodeJSON<ToolCallContent>(testCase.json);
        EXPECT_EQ(Foundation::encodeDocument(item, Foundation::DateForm::SecondsSince2001),
            nlohmann::json::parse(testCase.written));
    }
}

TEST(ToolCallFieldsCoding, WritesOnlyPresentMembers)
{
    // The empty members must be left out altogether, not written as null.
    EXPECT_EQ(Foundation::encodeDocument(
                  ToolCallFields{"t", {}, {}, {}, {}, {}, {}, {}}, Foundation::DateForm::SecondsSince2001),
        nlohmann::json::parse(R"({"toolCallId":"t"})"));
}

} // namespace ToolCallFieldsTests
