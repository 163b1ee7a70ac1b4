#include "ACP/ContentBlock.hpp"

#include "ACP/TolerantFields.hpp"
#include "Foundation/FieldIO.hpp"

#include <array>
#include <map>
#include <string_view>

namespace ACP {

using Foundation::FieldIO;
using Foundation::JSONValue;
using TolerantFields::stringMember;

namespace {

// The "type" of each case, in the order of ContentBlock's alternatives. Other keeps a block
// whole, type and all, so its own entry is never written; every type not listed reads as Other.
constexpr std::array<std::string_view, 5> blockTypes{"text", "image", "resource_link", "resource", ""};

void mapFields(FieldIO& io, ContentBlock::Text& text)
{
    io.required("text", text.text);
}

void mapFields(FieldIO& io, ContentBlock::Image& image)
{
    io.required("data", image.data);
    io.required("mimeType", image.mimeType);
}

void mapFields(FieldIO& io, ContentBlock::ResourceLink& link)
{
    io.required("uri", link.uri);
    TolerantFields::stringOrEmpty(io, "name", link.name);
}

// The resource's own object. A "resource" that is missing or no object, and members of it that
// are no strings, read as empty.
void mapFields(FieldIO& io, ContentBlock::Resource& resource)
{
    if (io.isWriting()) {
        std::map<std::string, std::string> members{{"uri", resource.uri}};
        if (resource.text)
            members.emplace("text", *resource.text);
        if (resource.mimeType)
            members.emplace("mimeType", *resource.mimeType);
        io.required("resource", members);
        return;
    }
    std::optional<JSONValue> embedded;
    io.optional("resource", embedded);
    const JSONValue object = embedded.value_or(JSONValue());
    resource = {stringMember(object, "uri").value_or(""), stringMember(object, "text"), stringMember(object, "mimeType")};
}

void mapFields(FieldIO& io, ContentBlock::Other& other)
{
    io.value(other.value);
}

// Whether the block codes a "type" of its own: not when it is kept whole, and not when it was
// read without one (missing or null).
bool isTyped(FieldIO& io, const ContentBlock& block)
{
    if (io.isWriting())
        return !std::holds_alternative<ContentBlock::Other>(block.value);
    std::optional<std::string> type;
    io.optional("type", type);
    return type.has_value();
}

} // namespace

std::optional<std::string> ContentBlock::plainText() const
{
    if (const auto* text = std::get_if<Text>(&value))
        return text->text;
    return std::nullopt;
}

void mapping(FieldIO& io, ContentBlock& block)
{
    if (isTyped(io, block))
        io.tag<ContentBlock::Other>("type", block.value, blockTypes);
    else if (io.isReading())
        block.value = ContentBlock::Other{};
    std::visit([&io](auto& fields) { mapFields(io, fields); }, block.value);
}

} // namespace ACP
