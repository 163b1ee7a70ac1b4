#include "Foundation/JSONSpliceScope.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace Foundation {

namespace {
thread_local JSONSpliceScope* activeScope = nullptr;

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

JSONSpliceScope::JSONSpliceScope()
    : previous_(activeScope)
{
    activeScope = this;
}

JSONSpliceScope::~JSONSpliceScope()
{
    activeScope = previous_;
}

bool JSONSpliceScope::writePlaceholder(nlohmann::json& json, const JSONValue& value)
{
    if (activeScope == nullptr)
        return false;
    requireFiniteNumbers(value.document());
    json = nlohmann::json::binary({}, activeScope->values_.size());
    activeScope->values_.push_back(value);
    return true;
}

std::string JSONSpliceScope::compactText(const nlohmann::json& document) const
{
    if (values_.empty())
        return compactJSONText(document);
    std::string text;
    append(document, text);
    return text;
}

// Only the containers around placeholders are written here; everything else is the library's.
void JSONSpliceScope::append(const nlohmann::json& node, std::string& text) const
{
    if (node.is_binary()) {
        text += compactJSONText(values_.at(node.get_binary().subtype()).document());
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

JSONSpliceScope::Suspension::Suspension()
    : suspended_(activeScope)
{
    activeScope = nullptr;
}

JSONSpliceScope::Suspension::~Suspension()
{
    activeScope = suspended_;
}

} // namespace Foundation
