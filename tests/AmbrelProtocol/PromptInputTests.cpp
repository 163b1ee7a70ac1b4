#include "AmbrelProtocol/PromptInput.hpp"

#include "AmbrelProtocol/WireCoding.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/UUIDText.hpp"

#include <gtest/gtest.h>

namespace PromptInputTests {

using namespace AmbrelProtocol;
using namespace Foundation;

namespace {

PromptInput readPrompt(const std::string& text)
{
    return wireDecode<PromptInput>(JSONValue::parse(text));
}

} // namespace

TEST(PromptInputCoding, FilesAbsentNullAndEmptyAreReadAsTheyCame)
{
    const PromptInput absent = readPrompt(R"({"text":"hi","images":[],"references":[]})");
    const PromptInput null = readPrompt(R"({"text":"hi","images":[],"references":[],"files":null})");
    const PromptInput empty = readPrompt(R"({"text":"hi","images":[],"references":[],"files":[]})");
    EXPECT_FALSE(absent.files);
    EXPECT_EQ(absent, null);
    EXPECT_NE(absent, empty);
    EXPECT_EQ(wire(absent), JSONValue::parse(R"({"text":"hi","images":[],"references":[]})"));
    EXPECT_EQ(wire(empty), JSONValue::parse(R"({"text":"hi","images":[],"references":[],"files":[]})"));
}

TEST(PromptInputCoding, RequiresTextImagesAndReferencesWithTheirTypes)
{
    for (const char* text : {
             R"({"text":"hi"})",
             R"({"text":"hi","images":[]})",
             R"({"images":[],"references":[]})",
             R"({"text":{},"images":[],"references":[]})",
             R"({"text":"hi","images":null,"references":[]})",
             R"({"text":"hi","images":[],"references":[],"files":[{"path":"/a","name":"a","isDirectory":1}]})",
             R"({"text":"hi","images":[{"data":"AA=="}],"references":[]})",
             R"({"text":"hi","images":[],"references":[{"title":"t"}]})",
         }) {
        EXPECT_THROW(readPrompt(text), DecodeError) << text;
    }
}

TEST(PromptInputCoding, LeavesAbsentNamesAndURIsOut)
{
    const PromptInput input{"", {{"image/png", "AA==", std::nullopt}}, {{"Notes", std::nullopt, "x"}}, std::nullopt};
    EXPECT_EQ(wire(input),
        JSONValue::parse(
            R"({"text":"","images":[{"mimeType":"image/png","data":"AA=="}],"references":[{"title":"Notes","text":"x"}]})"));
}

TEST(PromptInputEmptiness, OnlyBlankTextWithoutAttachmentsIsEmpty)
{
    const PromptInput::FileMention mention{"/p/a", "a", false};
    struct Case {
        const char* why;
        PromptInput input;
        bool empty;
    };
    const Case cases[] = {
        {"nothing", {"", {}, {}, std::nullopt}, true},
        {"blank text", {" \n\t", {}, {}, std::nullopt}, true},
        {"no-break and ideographic spaces", {"\u00a0\u3000\u2028", {}, {}, std::vector<PromptInput::FileMention>{}}, true},
        {"text", {" a ", {}, {}, std::nullopt}, false},
        {"image", {" ", {{"image/png", "AA==", std::nullopt}}, {}, std::nullopt}, false},
        {"reference", {"", {}, {{"t", std::nullopt, ""}}, std::nullopt}, false},
        {"file mention", {" \n\t", {}, {}, std::vector{mention}}, false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.input.isEmpty(), test.empty) << test.why;
}

TEST(PromptInputEmptiness, TrimsOnlyTheEnds)
{
    EXPECT_EQ(trimmedWhitespace(" \r\n a b \u2003"), "a b");
    EXPECT_EQ(trimmedWhitespace("\u00a0"), "");
    EXPECT_EQ(trimmedWhitespace("caf\u00e9"), "caf\u00e9");
    EXPECT_EQ(trimmedWhitespace("\xff "), "\xff"); // ill-formed bytes are kept, not trimmed
}

TEST(PromptContentBlocks, ReferencesImagesMentionsThenText)
{
    const PromptInput input{"Look at these",
        {{"image/png", "iVBO", std::string("shot.png")}},
        {{"Review", std::string("ambrel://prompt/review"), "Review the diff."},
            {"Spec", std::string("file:///p/spec.md"), "Body"}},
        std::vector<PromptInput::FileMention>{{"/p/My Docs", "My Docs", true}, {"/p/a&b.swift", "a&b.swift", false}}};
    const std::vector<PromptContentBlock> expected{
        {PromptContentBlock::Text{"Review the diff."}},
        {PromptContentBlock::EmbeddedText{"file:///p/spec.md", "# Spec\n\nBody", "text/markdown"}},
        {PromptContentBlock::Image{"iVBO", "image/png"}},
        {PromptContentBlock::ResourceLink{"file:///p/My%20Docs/", "My Docs"}},
        {PromptContentBlock::ResourceLink{"file:///p/a&b.swift", "a&b.swift"}},
        {PromptContentBlock::Text{"Look at these"}},
    };
    EXPECT_EQ(promptContentBlocks(input), expected);
}

TEST(PromptContentBlocks, AReferenceWithoutURIGetsAFreshMemoryURIAndNoEmptyTextIsSent)
{
    const PromptInput input{"", {}, {{"Notes", std::nullopt, "x"}}, std::nullopt};
    const auto blocks = promptContentBlocks(input);
    ASSERT_EQ(blocks.size(), 1u);
    const auto* resource = std::get_if<PromptContentBlock::EmbeddedText>(&blocks[0].content);
    ASSERT_TRUE(resource);
    const std::string prefix = "ambrel://memory/";
    ASSERT_TRUE(resource->uri.starts_with(prefix));
    const std::string uuid = resource->uri.substr(prefix.size());
    EXPECT_TRUE(isUUIDText(uuid));
    EXPECT_EQ(uuid.find_first_of("abcdef"), std::string::npos) << "upper case";
    EXPECT_EQ(resource->text, "# Notes\n\nx");
}

} // namespace PromptInputTests
