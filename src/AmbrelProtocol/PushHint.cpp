/*
 * Maps a push hint to its wire fields and its category to and from wire text, with one table
 * serving both directions.
 */
#include "AmbrelProtocol/PushHint.hpp"

#include "Foundation/FieldIO.hpp"

namespace AmbrelProtocol {

using Foundation::fromWireIfKnown;
using Foundation::toWire;
using Foundation::WireTable;

namespace {
// A new category needs an entry here and a larger table size.
constexpr WireTable<PushHint::Category, 4> hintCategoryWire{{
    {PushHint::Category::Approval, "APPROVAL"},
    {PushHint::Category::Question, "QUESTION"},
    {PushHint::Category::Done, "DONE"},
    {PushHint::Category::Info, "INFO"},
}};
} // namespace

std::string toWire(PushHint::Category category)
{
    // Calls the two-argument table lookup, not this function again.
    return toWire(hintCategoryWire, category);
}

std::optional<PushHint::Category> pushCategoryFromWire(std::string_view text)
{
    return fromWireIfKnown(hintCategoryWire, text);
}

// The unnamed argument only selects the overload by its type; its value is ignored.
Foundation::WireTableView<PushHint::Category> wireTable(PushHint::Category)
{
    return hintCategoryWire;
}

void mapping(Foundation::FieldIO& io, PushHint& hint)
{
    io.required("category", hint.category);
    io.optional("collapseId", hint.collapseId);
    io.optional("threadId", hint.threadId);
    io.required("sealed", hint.sealed);
}

} // namespace AmbrelProtocol
