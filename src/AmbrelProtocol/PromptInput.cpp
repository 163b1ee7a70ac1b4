/*
 * Turns a user's message into the content blocks an agent receives, and maps the message to its
 * wire fields. Attachments are converted kind by kind, with the typed text placed last. File
 * mentions become percent-encoded file URLs, and references become either bare text or an embedded
 * Markdown resource, depending on their URI.
 */
#include "AmbrelProtocol/PromptInput.hpp"

#include "Foundation/FieldIO.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <cctype>
#include <cstdint>

namespace AmbrelProtocol {

using Foundation::newUpperCaseUUIDText;

namespace {

constexpr std::string_view templatePrefix = "ambrel://prompt/";
constexpr std::string_view memoryPrefix = "ambrel://memory/";
constexpr std::string_view referenceMimeType = "text/markdown";

// Path characters that a file URL keeps as they are.
bool isPlainPathByte(unsigned char byte)
{
    // "/" is kept so that separators survive; "%" is not, so a literal percent sign becomes "%25"
    // and cannot be read as an escape.
    static constexpr std::string_view kept = "-._~!$&'()*+,;=:@/";
    return std::isalnum(byte) || kept.find(static_cast<char>(byte)) != std::string_view::npos;
}

std::string fileURL(std::string_view path, bool isDirectory)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char character : path) {
        const auto byte = static_cast<unsigned char>(character);
        if (isPlainPathByte(byte)) {
            url += character;
        } else {
            url += '%';
            url += hexDigits[byte >> 4];
            url += hexDigits[byte & 0x0f];
        }
    }
    // The root folder already ends in a slash and gets no second one.
    if (isDirectory && url.back() != '/')
        url += '/';
    return url;
}

PromptContentBlock referenceBlock(const PromptInput::Reference& reference)
{
    // A composer template is passed on as plain text; its title and URI are dropped.
    if (reference.uri && reference.uri->starts_with(templatePrefix))
        return {PromptContentBlock::Text{reference.text}};
    // The generated identifier is new on each call, so converting the same input twice gives
    // different blocks.
    const std::string uri = reference.uri ? *reference.uri : std::string(memoryPrefix) + newUpperCaseUUIDText();
    return {PromptContentBlock::EmbeddedText{
        uri, "# " + reference.title + "\n\n" + reference.text, std::string(referenceMimeType)}};
}

} // namespace

bool PromptInput::isEmpty() const
{
    // An absent file list and an empty one count alike here.
    return trimmedWhitespace(text).empty() && images.empty() && references.empty() && (!files || files->empty());
}

std::vector<PromptContentBlock> promptContentBlocks(const PromptInput& input)
{
    std::vector<PromptContentBlock> blocks;
    for (const auto& reference : input.references)
        blocks.push_back(referenceBlock(reference));
    for (const auto& image : input.images)
        blocks.push_back({PromptContentBlock::Image{image.data, image.mimeType}});
    for (const auto& mention : input.files.value_or(std::vector<PromptInput::FileMention>{}))
        blocks.push_back({PromptContentBlock::ResourceLink{fileURL(mention.path, mention.isDirectory), mention.name}});
    // Tests the untrimmed text, so a message of blanks alone still yields a text block, although
    // isEmpty treats it as blank.
    if (!input.text.empty())
        blocks.push_back({PromptContentBlock::Text{input.text}});
    return blocks;
}

std::string trimmedWhitespace(std::string_view text)
{
    return std::string(Foundation::UnicodeText::trimmed(text, Foundation::UnicodeText::Spaces::White));
}

void mapping(Foundation::FieldIO& io, PromptInput::Image& image)
{
    io.required("mimeType", image.mimeType);
    io.required("data", image.data);
    io.optional("name", image.name);
}

void mapping(Foundation::FieldIO& io, PromptInput::Reference& reference)
{
    io.required("title", reference.title);
    io.optional("uri", reference.uri);
    io.required("text", reference.text);
}

void mapping(Foundation::FieldIO& io, PromptInput::FileMention& mention)
{
    io.required("path", mention.path);
    io.required("name", mention.name);
    io.required("isDirectory", mention.isDirectory);
}

void mapping(Foundation::FieldIO& io, PromptInput& input)
{
    io.required("text", input.text);
    io.required("images", input.images);
    io.required("references", input.references);
    // The only key of the message itself that may be missing.
    io.optional("files", input.files);
}

} // namespace AmbrelProtocol
