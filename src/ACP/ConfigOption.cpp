#include "ACP/ConfigOption.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::DecodeError;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {

std::string readCurrentValue(const nlohmann::json& json)
{
    const auto found = json.find("currentValue");
    if (found == json.end())
        return "";
    if (found->is_string())
        return found->get<std::string>();
    if (found->is_boolean())
        return found->get<bool>() ? "on" : "off";
    return "";
}

// The choices of a group, or nothing when they do not read; a bad group is dropped, not fatal.
std::optional<std::vector<ConfigOption::Value>> readGroup(const nlohmann::json& group)
{
    const auto found = group.find("options");
    if (found == group.end())
        return std::nullopt;
    try {
        return readValue<std::vector<ConfigOption::Value>>(*found);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

void appendEntry(const nlohmann::json& entry, std::vector<ConfigOption::Value>& choices)
{
    auto value = readOptional<std::string>(entry, "value");
    if (!value) {
        if (auto group = readGroup(entry))
            choices.insert(choices.end(), group->begin(), group->end());
        return;
    }
    auto name = readOptional<std::string>(entry, "name");
    auto description = readOptional<std::string>(entry, "description");
    std::string choiceName = name ? std::move(*name) : *value;
    choices.push_back({std::move(*value), std::move(choiceName), std::move(description)});
}

std::vector<ConfigOption::Value> readChoices(const nlohmann::json& json)
{
    std::vector<ConfigOption::Value> choices;
    const auto found = json.find("options");
    if (found == json.end() || !found->is_array())
        return choices;
    for (std::size_t index = 0; index < found->size(); ++index) {
        try {
            appendEntry((*found)[index], choices);
        } catch (const DecodeError& error) {
            throw error.within("[" + std::to_string(index) + "]").within("options");
        }
    }
    return choices;
}

} // namespace

void to_json(nlohmann::json& json, const ConfigOption::Value& value)
{
    json = {{"value", value.value}, {"name", value.name}};
    writeOptional(json, "description", value.description);
}

void from_json(const nlohmann::json& json, ConfigOption::Value& value)
{
    readRequired(json, "value", value.value);
    readRequired(json, "name", value.name);
    readOptional(json, "description", value.description);
}

void to_json(nlohmann::json& json, const ConfigOption& option)
{
    json = {{"id", option.id}, {"name", option.name}};
    writeOptional(json, "description", option.description);
    writeOptional(json, "category", option.category);
    writeRequired(json, "currentValue", option.currentValue);
    writeRequired(json, "options", option.options);
}

void from_json(const nlohmann::json& json, ConfigOption& option)
{
    readRequired(json, "id", option.id);
    auto name = readOptional<std::string>(json, "name");
    option.name = name ? std::move(*name) : option.id;
    readOptional(json, "description", option.description);
    readOptional(json, "category", option.category);
    option.currentValue = readCurrentValue(json);
    option.options = readChoices(json);
}

} // namespace ACP
