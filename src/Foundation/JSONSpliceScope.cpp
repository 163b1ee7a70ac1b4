/*
 * Keeps one current splicer per thread, swapped in by the constructors and back by the destructor;
 * a document's text must come from a scope holding the splicer that wrote its placeholders.
 */
#include "Foundation/JSONSpliceScope.hpp"

#include "Foundation/JSONText.hpp"

namespace Foundation {

namespace {
thread_local JSONSplicer* activeSplicer = nullptr;
} // namespace

JSONSpliceScope::JSONSpliceScope()
    : JSONSpliceScope(nullptr)
{
    // The delegated constructor has already saved the outer splicer in previous_.
    splicer_ = &own_;
    activeSplicer = splicer_;
}

JSONSpliceScope::JSONSpliceScope(JSONSplicer* splicer)
    : splicer_(splicer)
    , previous_(activeSplicer)
{
    activeSplicer = splicer_;
}

JSONSpliceScope::~JSONSpliceScope()
{
    // Right only if scopes end in reverse order of creation, on the thread that made them.
    activeSplicer = previous_;
}

JSONSplicer* JSONSpliceScope::active()
{
    return activeSplicer;
}

bool JSONSpliceScope::writePlaceholder(nlohmann::json& json, const JSONValue& value)
{
    if (activeSplicer == nullptr)
        return false;
    activeSplicer->writePlaceholder(json, value);
    return true;
}

std::string JSONSpliceScope::compactText(const nlohmann::json& document) const
{
    if (splicer_ == nullptr)
        return compactJSONText(document);
    return splicer_->compactText(document);
}

} // namespace Foundation
