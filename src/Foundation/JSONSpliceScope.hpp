#pragma once

#include "Foundation/JSONValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace Foundation {

// Writes JSON text without copying the JSONValues a document holds. While the scope lives,
// to_json of a JSONValue leaves a placeholder in the document, and compactText puts the
// value's own text in its place. Scopes nest; each thread has its own, and a Suspension turns
// placeholders off for documents that must stand on their own.
class JSONSpliceScope {
public:
    JSONSpliceScope();
    ~JSONSpliceScope();
    JSONSpliceScope(const JSONSpliceScope&) = delete;
    JSONSpliceScope& operator=(const JSONSpliceScope&) = delete;

    // Writes a placeholder for `value` into `json` and returns true inside an active scope;
    // returns false and leaves `json` alone outside one. Throws EncodeError when the value
    // holds a number that is not finite.
    static bool writePlaceholder(nlohmann::json& json, const JSONValue& value);

    // Compact JSON text of `document` as compactJSONText writes it, with each placeholder of
    // this scope replaced by its value's text.
    std::string compactText(const nlohmann::json& document) const;

    class Suspension {
    public:
        Suspension();
        ~Suspension();
        Suspension(const Suspension&) = delete;
        Suspension& operator=(const Suspension&) = delete;

    private:
        JSONSpliceScope* suspended_;
    };

private:
    void append(const nlohmann::json& node, std::string& text) const;

    std::vector<JSONValue> values_;
    JSONSpliceScope* previous_;
};

} // namespace Foundation
