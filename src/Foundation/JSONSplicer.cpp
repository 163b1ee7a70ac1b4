#include "Foundation/JSONSplicer.hpp"

#include "Foundation/JSONText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Foundation {

namespace {
// Placeholders are binary values, which no record writes and JSON text cannot hold; the
// subtype is the index of the value.
bool holdsPlaceholder(const nlohmann::json& node)
{
    if (node.is_binary())
        return true;
    if (!node.is_structured())
        return false;
    return std::any_of(node.begin(), node.end(), holdsPlaceholder);
}
} // namespace

void JSONSplicer::writePlaceholder(nlohmann::json& json, const JSONValue& value)
{
    // A written text holds only finite numbers and is never parsed here.
    if (!value.writtenText())
        requireFiniteNumbers(value.document());
    json = nlohmann::json::binary({}, values_.size());
    values_.push_back(value);
}

std::string JSONSplicer::compactText(const nlohmann::json& document) const
{
    if (values_.empty())
        return compactJSONText(document);
    std::string text;
    append(document, text);
    return text;
}

// Only the containers around placeholders are written here; everything else is the library's.
void JSONSplicer::append(const nlohmann::json& node, std::string& text) const
{
    if (node.is_binary()) {
        const JSONValue& value = values_.at(node.get_binary().subtype());
        if (const std::string* written = value.writtenText())
            text += *written;
        else
            text += compactJSONText(value.document());
        return;
    }
    if (!holdsPlaceholder(node)) {
        text += compactJSONText(node);
        return;
    }
    const bool isArray = node.is_array();
    text += isArray ? '[' : '{';
    for (auto member = node.begin(); member != node.end(); ++member) {
        if (member != node.begin())
            text += ',';
        if (!isArray) {
            text += compactJSONText(nlohmann::json(member.key()));
            text += ':';
        }
        append(member.value(), text);
    }
    text += isArray ? ']' : '}';
}

} // namespace Foundation
