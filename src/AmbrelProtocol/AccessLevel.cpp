/*
 * Converts access levels to and from their wire texts, with one table behind both directions.
 */
#include "AmbrelProtocol/AccessLevel.hpp"

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
constexpr WireTable<AccessLevel, 4> accessWire{{
    {AccessLevel::Hidden, "hidden"},
    {AccessLevel::View, "view"},
    {AccessLevel::Interact, "interact"},
    {AccessLevel::Full, "full"},
}};
} // namespace

std::string toWire(AccessLevel level)
{
    // The using-declaration brings in Foundation's overload that takes a table, so this does not
    // call itself.
    return toWire(accessWire, level);
}

std::optional<AccessLevel> accessLevelFromWire(std::string_view text)
{
    return fromWireIfKnown(accessWire, text);
}

Foundation::WireTableView<AccessLevel> wireTable(AccessLevel)
{
    return accessWire;
}

} // namespace AmbrelProtocol
