/*
 * Keeps the texts of both purposes in one table, read by the wire coding's hook and the lookup
 * alike, so they cannot disagree.
 */
#include "AmbrelClient/Service/CodePurpose.hpp"

namespace AmbrelClient {

namespace {
constexpr Foundation::WireTable<CodePurpose, 2> purposeWire{{
    {CodePurpose::Register, "register"},
    {CodePurpose::Reset, "reset"},
}};
} // namespace

Foundation::WireTableView<CodePurpose> wireTable(CodePurpose)
{
    return purposeWire;
}

std::optional<CodePurpose> codePurpose(std::string_view text)
{
    return Foundation::fromWireIfKnown(purposeWire, text);
}

} // namespace AmbrelClient
