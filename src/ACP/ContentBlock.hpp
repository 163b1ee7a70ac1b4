#pragma once

#include "Foundation/FieldMapping.hpp"
#include "Foundation/JSONValue.hpp"

#include <optional>
#include <string>
#include <variant>

namespace ACP {

// One unit of conversation content. Blocks of a type we do not model, and blocks without a
// type, are kept whole as Other and written back unchanged.
struct ContentBlock {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Image {
        std::string data;
        std::string mimeType;
        bool operator==(const Image&) const = default;
    };
    struct ResourceLink {
        std::string uri;
        std::string name;
        bool operator==(const ResourceLink&) const = default;
    };
    // An embedded resource in its text form; other members such as a binary blob are dropped.
    struct Resource {
        std::string uri;
        std::optional<std::string> text;
        std::optional<std::string> mimeType;
        bool operator==(const Resource&) const = default;
    };
    struct Other {
        Foundation::JSONValue value;
        bool operator==(const Other&) const = default;
    };

    std::variant<Text, Image, ResourceLink, Resource, Other> value;
    bool operator==(const ContentBlock&) const = default;

    static ContentBlock text(std::string text) { return {Text{std::move(text)}}; }
    // The text of a Text block; absent for every other case.
    std::optional<std::string> plainText() const;
};

// Reading throws DecodeError for a block that is not an object, a "type" that is neither a
// string nor null, or a modelled type without its required string members ("text"; "data" and
// "mimeType"; a resource link's "uri"). A resource link's missing name reads as "", and a
// "resource" block never fails.
void mapping(Foundation::FieldIO& io, ContentBlock& block);

} // namespace ACP
