/*
 * Reads and writes the string inside a JSON value out of line, so that the header needs only the
 * library's forward declarations.
 */
#include "Foundation/WireTable.hpp"

#include "Foundation/JSONText.hpp"

#include <nlohmann/json.hpp>

namespace Foundation::detail {

const std::string& wireText(const nlohmann::json& json)
{
    if (!json.is_string())
        throw DecodeError(std::string("Expected a string but found ") + typeName(json) + ".");
    // The reference points into `json` and lasts only while that value is neither changed nor
    // destroyed.
    return json.get_ref<const std::string&>();
}

void writeWireText(nlohmann::json& json, std::string text)
{
    json = std::move(text);
}

} // namespace Foundation::detail
