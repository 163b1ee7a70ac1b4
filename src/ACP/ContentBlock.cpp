#include "ACP/ContentBlock.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::JSONValue;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::writeOptional;

namespace {

// The member when it is a string, else nothing; never fails.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

ContentBlock::Resource readResource(const nlohmann::json& block)
{
    const auto found = block.find("resource");
    if (found == block.end())
        return {};
    return {stringMember(*found, "uri").value_or(""), stringMember(*found, "text"), stringMember(*found, "mimeType")};
}

} // namespace

std::optional<std::string> ContentBlock::plainText() const
{
    if (const auto* text = std::get_if<Text>(&value))
        return text->text;
    return std::nullopt;
}

void to_json(nlohmann::json& json, const ContentBlock& block)
{
    std::visit(
        [&json](const auto& content) {
            using Case = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Case, ContentBlock::Text>) {
                json = {{"type", "text"}, {"text", content.text}};
            } else if constexpr (std::is_same_v<Case, ContentBlock::Image>) {
                json = {{"type", "image"}, {"data", content.data}, {"mimeType", content.mimeType}};
            } else if constexpr (std::is_same_v<Case, ContentBlock::ResourceLink>) {
                json = {{"type", "resource_link"}, {"uri", content.uri}, {"name", content.name}};
            } else if constexpr (std::is_same_v<Case, ContentBlock::Resource>) {
                nlohmann::json resource = {{"uri", content.uri}};
                writeOptional(resource, "text", content.text);
                writeOptional(resource, "mimeType", content.mimeType);
                json = {{"type", "resource"}, {"resource", std::move(resource)}};
            } else {
                json = content.value.document();
            }
        },
        block.value);
}

void from_json(const nlohmann::json& json, ContentBlock& block)
{
    const auto type = readOptional<std::string>(json, "type");
    if (!type) {
        block.value = ContentBlock::Other{JSONValue::fromDocument(json)};
    } else if (*type == "text") {
        block.value = ContentBlock::Text{readRequired<std::string>(json, "text")};
    } else if (*type == "image") {
        block.value = ContentBlock::Image{readRequired<std::string>(json, "data"), readRequired<std::string>(json, "mimeType")};
    } else if (*type == "resource_link") {
        block.value = ContentBlock::ResourceLink{readRequired<std::string>(json, "uri"), stringMember(json, "name").value_or("")};
    } else if (*type == "resource") {
        block.value = readResource(json);
    } else {
        block.value = ContentBlock::Other{JSONValue::fromDocument(json)};
    }
}

} // namespace ACP
