#include "AmbrelProtocol/PromptInput.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace AmbrelProtocol {

using Foundation::newUUIDText;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {

constexpr std::string_view templatePrefix = "ambrel://prompt/";
constexpr std::string_view memoryPrefix = "ambrel://memory/";
constexpr std::string_view referenceMimeType = "text/markdown";

// Path characters that a file URL keeps as they are.
bool isPlainPathByte(unsigned char byte)
{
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
    if (isDirectory && url.back() != '/')
        url += '/';
    return url;
}

std::string upperCased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char character) { return static_cast<char>(std::toupper(character)); });
    return text;
}

PromptContentBlock referenceBlock(const PromptInput::Reference& reference)
{
    if (reference.uri && reference.uri->starts_with(templatePrefix))
        return {PromptContentBlock::Text{reference.text}};
    const std::string uri = reference.uri ? *reference.uri : std::string(memoryPrefix) + upperCased(newUUIDText());
    return {PromptContentBlock::EmbeddedText{
        uri, "# " + reference.title + "\n\n" + reference.text, std::string(referenceMimeType)}};
}

} // namespace

bool PromptInput::isEmpty() const
{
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
    if (!input.text.empty())
        blocks.push_back({PromptContentBlock::Text{input.text}});
    return blocks;
}

std::string trimmedWhitespace(std::string_view text)
{
    return std::string(Foundation::UnicodeText::trimmed(text, Foundation::UnicodeText::Spaces::White));
}

void to_json(nlohmann::json& json, const PromptInput::Image& image)
{
    json = nlohmann::json::object();
    writeRequired(json, "mimeType", image.mimeType);
    writeRequired(json, "data", image.data);
    writeOptional(json, "name", image.name);
}

void from_json(const nlohmann::json& json, PromptInput::Image& image)
{
    readRequired(json, "mimeType", image.mimeType);
    readRequired(json, "data", image.data);
    readOptional(json, "name", image.name);
}

void to_json(nlohmann::json& json, const PromptInput::Reference& reference)
{
    json = nlohmann::json::object();
    writeRequired(json, "title", reference.title);
    writeOptional(json, "uri", reference.uri);
    writeRequired(json, "text", reference.text);
}

void from_json(const nlohmann::json& json, PromptInput::Reference& reference)
{
    readRequired(json, "title", reference.title);
    readOptional(json, "uri", reference.uri);
    readRequired(json, "text", reference.text);
}

void to_json(nlohmann::json& json, const PromptInput::FileMention& mention)
{
    json = nlohmann::json::object();
    writeRequired(json, "path", mention.path);
    writeRequired(json, "name", mention.name);
    writeRequired(json, "isDirectory", mention.isDirectory);
}

void from_json(const nlohmann::json& json, PromptInput::FileMention& mention)
{
    readRequired(json, "path", mention.path);
    readRequired(json, "name", mention.name);
    readRequired(json, "isDirectory", mention.isDirectory);
}

void to_json(nlohmann::json& json, const PromptInput& input)
{
    json = nlohmann::json::object();
    writeRequired(json, "text", input.text);
    writeRequired(json, "images", input.images);
    writeRequired(json, "references", input.references);
    writeOptional(json, "files", input.files);
}

void from_json(const nlohmann::json& json, PromptInput& input)
{
    readRequired(json, "text", input.text);
    readRequired(json, "images", input.images);
    readRequired(json, "references", input.references);
    readOptional(json, "files", input.files);
}

} // namespace AmbrelProtocol
