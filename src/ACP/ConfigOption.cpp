#include "ACP/ConfigOption.hpp"

#include "Foundation/FieldIO.hpp"

namespace ACP {

using Foundation::DecodeError;
using Foundation::FieldIO;
using Foundation::JSONValue;

namespace {

// One entry of "options" as agents send it: a choice, or, without a value, a group of choices.
struct OfferedEntry {
    std::optional<std::string> value;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::vector<ConfigOption::Value> group;
};

void mapping(FieldIO& io, OfferedEntry& entry)
{
    io.optional("value", entry.value);
    if (!entry.value) {
        // A group whose choices do not read is dropped, not fatal.
        try {
            io.optional("options", entry.group);
        } catch (const DecodeError&) {
            entry.group.clear();
        }
        return;
    }
    io.optional("name", entry.name);
    io.optional("description", entry.description);
}

// A current value of another type than text: a Boolean reads as "on" or "off", anything else
// as "".
std::string currentValueText(const std::optional<JSONValue>& current)
{
    if (!current)
        return "";
    if (auto text = current->stringValue())
        return *text;
    if (auto flag = current->boolValue())
        return *flag ? "on" : "off";
    return "";
}

// The choices of "options", groups spliced in at their place; an "options" that is no array
// gives none.
std::vector<ConfigOption::Value> readChoices(FieldIO& io)
{
    std::optional<JSONValue> offered;
    io.optional("options", offered);
    if (!offered || offered->kind() != JSONValue::Kind::Array)
        return {};
    std::vector<OfferedEntry> entries;
    io.required("options", entries);
    std::vector<ConfigOption::Value> choices;
    for (auto& entry : entries) {
        if (!entry.value) {
            choices.insert(choices.end(), entry.group.begin(), entry.group.end());
            continue;
        }
        // A choice without a name takes its value.
        std::string name = entry.name ? std::move(*entry.name) : *entry.value;
        choices.push_back({std::move(*entry.value), std::move(name), std::move(entry.description)});
    }
    return choices;
}

} // namespace

void mapping(FieldIO& io, ConfigOption::Value& value)
{
    io.required("value", value.value);
    io.required("name", value.name);
    io.optional("description", value.description);
}

void mapping(FieldIO& io, ConfigOption& option)
{
    io.required("id", option.id);
    io.optionalOr("name", option.name, option.id);
    io.optional("description", option.description);
    io.optional("category", option.category);
    if (io.isWriting()) {
        io.required("currentValue", option.currentValue);
        io.required("options", option.options);
        return;
    }
    std::optional<JSONValue> current;
    io.optional("currentValue", current);
    option.currentValue = currentValueText(current);
    option.options = readChoices(io);
}

} // namespace ACP
