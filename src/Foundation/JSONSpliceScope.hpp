#pragma once

#include "Foundation/JSONSplicer.hpp"
#include "Foundation/JSONValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace Foundation {

// Hands a JSONSplicer to the to_json of records not yet converted to a field list, which
// cannot take it as an argument; kept only until every record is converted. While the scope
// lives, to_json of a JSONValue leaves a placeholder of the scope's splicer in the document.
// Scopes nest; each thread has its own.
class JSONSpliceScope {
public:
    // Splices with a splicer of its own.
    JSONSpliceScope();
    // Splices with `splicer`; a null splicer turns placeholders off, for documents that must
    // stand on their own.
    explicit JSONSpliceScope(JSONSplicer* splicer);
    ~JSONSpliceScope();
    JSONSpliceScope(const JSONSpliceScope&) = delete;
    JSONSpliceScope& operator=(const JSONSpliceScope&) = delete;

    // The innermost scope's splicer; null outside any scope or when it turned placeholders off.
    static JSONSplicer* active();

    // Writes a placeholder for `value` into `json` and returns true inside an active scope;
    // returns false and leaves `json` alone outside one. Throws EncodeError when the value
    // holds a number that is not finite.
    static bool writePlaceholder(nlohmann::json& json, const JSONValue& value);

    // Compact JSON text of `document` as compactJSONText writes it, with each placeholder of
    // this scope replaced by its value's text.
    std::string compactText(const nlohmann::json& document) const;

private:
    JSONSplicer own_;
    JSONSplicer* splicer_;
    JSONSplicer* previous_;
};

} // namespace Foundation
