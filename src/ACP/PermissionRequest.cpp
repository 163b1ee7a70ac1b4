#include "ACP/PermissionRequest.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace ACP {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::JSONValue;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeRequired;

namespace {
constexpr WireTable<PermissionOptionKind, 4> kindWire{{
    {PermissionOptionKind::AllowOnce, "allow_once"},
    {PermissionOptionKind::AllowAlways, "allow_always"},
    {PermissionOptionKind::RejectOnce, "reject_once"},
    {PermissionOptionKind::RejectAlways, "reject_always"},
}};
} // namespace

std::string rawValue(PermissionOptionKind kind)
{
    return toWire(kindWire, kind);
}

std::optional<PermissionOptionKind> permissionOptionKindFromRaw(std::string_view text)
{
    return fromWireIfKnown(kindWire, text);
}

bool isAllow(PermissionOptionKind kind)
{
    switch (kind) {
    case PermissionOptionKind::AllowOnce:
    case PermissionOptionKind::AllowAlways:
        return true;
    case PermissionOptionKind::RejectOnce:
    case PermissionOptionKind::RejectAlways:
        return false;
    }
    return false;
}

JSONValue RequestPermissionOutcome::json() const
{
    if (!selectedOptionId)
        return JSONValue::object({{"outcome", JSONValue::object({{"outcome", "cancelled"}})}});
    return JSONValue::object(
        {{"outcome", JSONValue::object({{"outcome", "selected"}, {"optionId", *selectedOptionId}})}});
}

void to_json(nlohmann::json& json, PermissionOptionKind kind)
{
    json = rawValue(kind);
}

void from_json(const nlohmann::json& json, PermissionOptionKind& kind)
{
    kind = fromWire(kindWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const PermissionOption& option)
{
    json = {{"optionId", option.optionId}, {"name", option.name}, {"kind", rawValue(option.kind)}};
}

void from_json(const nlohmann::json& json, PermissionOption& option)
{
    readRequired(json, "optionId", option.optionId);
    readRequired(json, "name", option.name);
    readRequired(json, "kind", option.kind);
}

void to_json(nlohmann::json& json, const RequestPermissionRequest& request)
{
    json = {{"sessionId", request.sessionId}};
    writeRequired(json, "toolCall", request.toolCall);
    writeRequired(json, "options", request.options);
}

void from_json(const nlohmann::json& json, RequestPermissionRequest& request)
{
    readRequired(json, "sessionId", request.sessionId);
    readRequired(json, "toolCall", request.toolCall);
    readRequired(json, "options", request.options);
}

} // namespace ACP
