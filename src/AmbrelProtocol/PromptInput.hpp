#pragma once

#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace AmbrelProtocol {

// One message that a user sends to an agent. The host also keeps it in its session files,
// per turn, in the same JSON form.
struct PromptInput {
    struct Image {
        std::string mimeType;
        // The image file as standard base64 text.
        std::string data;
        // The file name on the sender, for display.
        std::optional<std::string> name;
        bool operator==(const Image&) const = default;
    };

    // A text document attached to the message.
    struct Reference {
        std::string title;
        // "ambrel://prompt/..." marks a prompt template of the composer.
        std::optional<std::string> uri;
        std::string text;
        bool operator==(const Reference&) const = default;
    };

    // A file or folder of the host that the message mentions.
    struct FileMention {
        // Absolute, in the host's file system.
        std::string path;
        std::string name;
        bool isDirectory = false;
        bool operator==(const FileMention&) const = default;
    };

    std::string text;
    std::vector<Image> images;
    std::vector<Reference> references;
    // Absent and empty differ; senders leave the key out when nothing is mentioned.
    std::optional<std::vector<FileMention>> files;

    // True when the text is blank and nothing is attached or mentioned.
    bool isEmpty() const;
    bool operator==(const PromptInput&) const = default;
};

// One piece of the prompt an agent receives, in the agent protocol's terms.
struct PromptContentBlock {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct Image {
        std::string data;
        std::string mimeType;
        bool operator==(const Image&) const = default;
    };
    // A text resource carried inside the prompt.
    struct EmbeddedText {
        std::string uri;
        std::string text;
        std::string mimeType;
        bool operator==(const EmbeddedText&) const = default;
    };
    struct ResourceLink {
        std::string uri;
        std::string name;
        bool operator==(const ResourceLink&) const = default;
    };

    std::variant<Text, Image, EmbeddedText, ResourceLink> content;
    bool operator==(const PromptContentBlock&) const = default;
};

// The agent's prompt for `input`: references (a composer template as its bare text, any other
// as a Markdown resource headed by its title), then images, then file mentions as links, and
// last the text when there is any. A reference without a URI gets a fresh memory URI.
std::vector<PromptContentBlock> promptContentBlocks(const PromptInput& input);

// `text` without the Unicode white space and line breaks at either end.
std::string trimmedWhitespace(std::string_view text);

void mapping(Foundation::FieldIO& io, PromptInput::Image& image);
void mapping(Foundation::FieldIO& io, PromptInput::Reference& reference);
void mapping(Foundation::FieldIO& io, PromptInput::FileMention& mention);
void mapping(Foundation::FieldIO& io, PromptInput& input);

} // namespace AmbrelProtocol
