#pragma once

#include "Foundation/JSONValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace Foundation {

// Writes JSON text without copying the JSONValues a document holds: the writer leaves a
// placeholder in the document for each value, and compactText puts the value's own text in
// its place.
class JSONSplicer {
public:
    // Writes a placeholder for `value` into `json`. Throws EncodeError when the value holds a
    // number that is not finite.
    void writePlaceholder(nlohmann::json& json, const JSONValue& value);

    // Compact JSON text of `document` as compactJSONText writes it, with each placeholder of
    // this splicer replaced by its value's text.
    std::string compactText(const nlohmann::json& document) const;

private:
    void append(const nlohmann::json& node, std::string& text) const;

    std::vector<JSONValue> values_;
};

} // namespace Foundation
