#include "ACP/JSONRPCID.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

std::optional<std::int64_t> JSONRPCID::intValue() const
{
    if (const auto* value = std::get_if<std::int64_t>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<std::string> JSONRPCID::stringValue() const
{
    if (const auto* value = std::get_if<std::string>(&value_))
        return *value;
    return std::nullopt;
}

std::string JSONRPCID::description() const
{
    if (const auto* value = std::get_if<std::int64_t>(&value_))
        return std::to_string(*value);
    return std::get<std::string>(value_);
}

bool operator==(const JSONRPCID& first, const JSONRPCID& second)
{
    if (first.value_.index() != second.value_.index())
        return false;
    if (const auto* value = std::get_if<std::int64_t>(&first.value_))
        return *value == std::get<std::int64_t>(second.value_);
    return Foundation::UnicodeText::canonicallyEqual(
        std::get<std::string>(first.value_), std::get<std::string>(second.value_));
}

std::size_t JSONRPCID::hash() const
{
    // The form takes part so that 7 and "7" land apart.
    if (const auto* value = std::get_if<std::int64_t>(&value_))
        return std::hash<std::int64_t>{}(*value);
    return Foundation::UnicodeText::canonicalHash(std::get<std::string>(value_)) ^ 0x9e3779b97f4a7c15ULL;
}

void to_json(nlohmann::json& json, const JSONRPCID& id)
{
    if (auto value = id.intValue()) {
        json = *value;
        return;
    }
    json = *id.stringValue();
}

void from_json(const nlohmann::json& json, JSONRPCID& id)
{
    if (json.is_number()) {
        id = Foundation::readValue<std::int64_t>(json);
        return;
    }
    id = Foundation::readValue<std::string>(json);
}

} // namespace ACP
