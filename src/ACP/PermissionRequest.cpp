/*
 * Converts permission kinds to and from their wire texts, codes the request that offers the
 * options, and builds the answer to it. A single table pairs each kind with its text, and the
 * lookups in both directions use it, so they cannot disagree. The answer is put together directly
 * as JSON.
 */
#include "ACP/PermissionRequest.hpp"

#include "Foundation/FieldIO.hpp"

namespace ACP {

using Foundation::fromWireIfKnown;
using Foundation::JSONValue;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
// The row count is part of the type, so a new kind needs a larger count and a row here, and a case
// in isAllow.
constexpr WireTable<PermissionOptionKind, 4> permissionKindWire{{
    {PermissionOptionKind::AllowOnce, "allow_once"},
    {PermissionOptionKind::AllowAlways, "allow_always"},
    {PermissionOptionKind::RejectOnce, "reject_once"},
    {PermissionOptionKind::RejectAlways, "reject_always"},
}};
} // namespace

std::string rawValue(PermissionOptionKind kind)
{
    return toWire(permissionKindWire, kind);
}

std::optional<PermissionOptionKind> permissionOptionKindFromRaw(std::string_view text)
{
    return fromWireIfKnown(permissionKindWire, text);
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
    // Reached only by a value outside the enumeration, which then counts as not allowing.
    return false;
}

JSONValue RequestPermissionOutcome::json() const
{
    // Presence alone decides: an empty id still counts as selected.
    if (!selectedOptionId)
        return JSONValue::object({{"outcome", JSONValue::object({{"outcome", "cancelled"}})}});
    return JSONValue::object(
        {{"outcome", JSONValue::object({{"outcome", "selected"}, {"optionId", *selectedOptionId}})}});
}

// The argument's value is unused; its type picks the overload.
Foundation::WireTableView<PermissionOptionKind> wireTable(PermissionOptionKind)
{
    return permissionKindWire;
}

void mapping(Foundation::FieldIO& io, PermissionOption& option)
{
    io.required("optionId", option.optionId);
    io.required("name", option.name);
    io.required("kind", option.kind);
}

void mapping(Foundation::FieldIO& io, RequestPermissionRequest& request)
{
    io.required("sessionId", request.sessionId);
    io.required("toolCall", request.toolCall);
    io.required("options", request.options);
}

} // namespace ACP
