#include "AmbrelProtocol/PushHint.hpp"

#include "Foundation/JSONCoding.hpp"

namespace AmbrelProtocol {

using Foundation::fromWire;
using Foundation::fromWireIfKnown;
using Foundation::readOptional;
using Foundation::readRequired;
using Foundation::readValue;
using Foundation::toWire;
using Foundation::WireTable;
using Foundation::writeOptional;
using Foundation::writeRequired;

namespace {
constexpr WireTable<PushHint::Category, 4> categoryWire{{
    {PushHint::Category::Approval, "APPROVAL"},
    {PushHint::Category::Question, "QUESTION"},
    {PushHint::Category::Done, "DONE"},
    {PushHint::Category::Info, "INFO"},
}};
} // namespace

std::string toWire(PushHint::Category category)
{
    return toWire(categoryWire, category);
}

std::optional<PushHint::Category> pushCategoryFromWire(std::string_view text)
{
    return fromWireIfKnown(categoryWire, text);
}

void to_json(nlohmann::json& json, PushHint::Category category)
{
    json = toWire(category);
}

void from_json(const nlohmann::json& json, PushHint::Category& category)
{
    category = fromWire(categoryWire, readValue<std::string>(json));
}

void to_json(nlohmann::json& json, const PushHint& hint)
{
    json = nlohmann::json::object();
    writeRequired(json, "category", hint.category);
    writeOptional(json, "collapseId", hint.collapseId);
    writeOptional(json, "threadId", hint.threadId);
    writeRequired(json, "sealed", hint.sealed);
}

void from_json(const nlohmann::json& json, PushHint& hint)
{
    readRequired(json, "category", hint.category);
    readOptional(json, "collapseId", hint.collapseId);
    readOptional(json, "threadId", hint.threadId);
    readRequired(json, "sealed", hint.sealed);
}

} // namespace AmbrelProtocol
