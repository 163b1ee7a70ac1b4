#pragma once

#include "Foundation/FieldMapping.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ACP {

// One setting an agent offers for a session, with its current value and a flat list of
// choices.
struct ConfigOption {
    struct Value {
        std::string value;
        std::string name;
        std::optional<std::string> description;
        bool operator==(const Value&) const = default;
    };

    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> category;
    std::string currentValue;
    std::vector<Value> options;
    bool operator==(const ConfigOption&) const = default;
};

// A choice read on its own needs "value" and "name".
void mapping(Foundation::FieldIO& io, ConfigOption::Value& value);

// Written flat. Reading is lenient, because agents send several shapes: the name defaults to
// the id; a Boolean current value reads as "on" or "off" and any other non-string as "";
// "options" that is not an array gives no choices; a choice without a name takes its value;
// an entry without a value is a group whose own choices are spliced in at its place, or which
// is skipped when they do not read. Throws DecodeError for a missing or non-string "id", a
// non-string "name", "description" or "category", or an "options" entry that is not an
// object or holds a non-string "value", "name" or "description".
void mapping(Foundation::FieldIO& io, ConfigOption& option);

} // namespace ACP
