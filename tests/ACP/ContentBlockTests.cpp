/*
 * Checks which content blocks are understood, which are kept as they came and which are rejected,
 * by decoding each text and comparing what is encoded again. A short second test does the same for
 * the stop reason of a prompt response, which has no fallback for unknown values.
 */
#include "ACP/ContentBlock.hpp"
#include "ACP/PromptMessages.hpp"
#include "Foundation/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ContentBlockTests {

using namespace ACP;
using Foundation::decodeJSON;
using Foundation::DecodeError;

TEST(ContentBlockCoding, ReadsAndWritesBack)
{
    struct Case {
        const char* json;
        const char* written; // nullptr: must be rejected.
    };
    // A known type keeps only its known members, so extra and blob disappear. A missing, null or
    // unknown type keeps the whole object; "Text" counts as unknown because case matters. A type
    // that is a number is rejected, as is an image without its mimeType.
    const Case cases[] = {
        {R"({"type":"text","text":"hi","extra":1})", R"({"type":"text","text":"hi"})"},
        {R"({"text":"no type"})", R"({"text":"no type"})"},
        {R"({"type":null,"text":"x"})", R"({"type":null,"text":"x"})"},
        {R"({"type":"Text","text":"x","z":[1]})", R"({"type":"Text","text":"x","z":[1]})"},
        {R"({"type":"resource_link","uri":"file:///a"})", R"({"type":"resource_link","uri":"file:///a","name":""})"},
        {R"({"type":"resource","resource":{"uri":"u","blob":"AA=="}})", R"({"type":"resource","resource":{"uri":"u"}})"},
        {R"({"type":"resource"})", R"({"type":"resource","resource":{"uri":""}})"},
        {R"({"type":"resource","resource":"odd"})", R"({"type":"resource","resource":{"uri":""}})"},
        {R"({"type":"image","data":"x"})", nullptr},
        {R"({"type":7})", nullptr},
        {R"("text")", nullptr},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        if (!testCase.written) {
            EXPECT_THROW(decodeJSON<ContentBlock>(testCase.json), DecodeError);
            continue;
        }
        EXPECT_EQ(
            Foundation::encodeDocument(decodeJSON<ContentBlock>(testCase.json), Foundation::DateForm::SecondsSince2001),
            nlohmann::json::parse(testCase.written));
    }
    EXPECT_EQ(decodeJSON<ContentBlock>(R"({"type":"text","text":"hi"})").plainText(), "hi");
    // Without a type the block is not a text block, even though it has a text member.
    EXPECT_EQ(decodeJSON<ContentBlock>(R"({"text":"hi"})").plainText(), std::nullopt);
    // The blocks differ in mimeType alone, so equality has to take it into account.
    EXPECT_NE(decodeJSON<ContentBlock>(R"({"type":"resource","resource":{"uri":"u","mimeType":"a/b"}})"),
        decodeJSON<ContentBlock>(R"({"type":"resource","resource":{"uri":"u"}})"));
}

TEST(PromptResponseCoding, ReadsOnlyKnownStopReasons)
{
    EXPECT_EQ(decodeJSON<PromptResponse>(R"({"stopReason":"max_turn_requests"})").stopReason, StopReason::MaxTurnRequests);
    EXPECT_THROW(decodeJSON<PromptResponse>(R"({"stopReason":"End_turn"})"), DecodeError);
    EXPECT_THROW(decodeJSON<PromptResponse>(R"({})"), DecodeError);
}

} // namespace ContentBlockTests
