/*
 * Decides whether a node being read can share the storage of a parsed document. Scopes form a
 * stack for each thread, linked through `previous_` with activeScope on top, and steps record the
 * reader's path in the innermost one. share() follows that path from the scope's root and returns
 * an owning pointer only if it ends at the node asked for. Scopes and steps must end in the
 * reverse order of their creation, on the thread that made them.
 */
#include "Foundation/ParsedDocumentScope.hpp"

#include <nlohmann/json.hpp>

#include <functional>

namespace Foundation {

namespace {
thread_local ParsedDocumentScope* activeScope = nullptr;

bool isElementOf(const nlohmann::json& array, const nlohmann::json* node)
{
    const auto& elements = array.get_ref<const nlohmann::json::array_t&>();
    const nlohmann::json* first = elements.data();
    // The node may belong to another document, and the built-in < gives no dependable order for
    // unrelated pointers, while std::less does.
    return std::less_equal<>()(first, node) && std::less<>()(node, first + elements.size());
}

// The child of `parent` at `segment` when it is `node` itself, else null.
const nlohmann::json* childAt(const nlohmann::json& parent, const std::string& segment, const nlohmann::json* node)
{
    if (parent.is_array())
        return isElementOf(parent, node) ? node : nullptr;
    if (!parent.is_object())
        return nullptr;
    const auto found = parent.find(segment);
    return found != parent.end() && &*found == node ? node : nullptr;
}
} // namespace

ParsedDocumentScope::ParsedDocumentScope(std::shared_ptr<const nlohmann::json> document)
    : document_(std::move(document))
    , previous_(activeScope)
{
    activeScope = this;
}

ParsedDocumentScope::~ParsedDocumentScope()
{
    activeScope = previous_;
}

std::shared_ptr<const nlohmann::json> ParsedDocumentScope::share(const nlohmann::json& node)
{
    if (activeScope == nullptr || activeScope->document_ == nullptr || !activeScope->stepsLeadTo(node))
        return nullptr;
    return std::shared_ptr<const nlohmann::json>(activeScope->document_, &node);
}

bool ParsedDocumentScope::stepsLeadTo(const nlohmann::json& node) const
{
    const nlohmann::json* current = document_.get();
    for (const auto& step : steps_) {
        current = childAt(*current, *step.segment, step.node);
        if (current == nullptr)
            return false;
    }
    // Without any steps, only the root of the scope matches.
    return current == &node;
}

ParsedDocumentStep::ParsedDocumentStep(const std::string& segment, const nlohmann::json& node)
    : scope_(activeScope)
{
    // Only the addresses are stored, so the segment and the node must outlive the step.
    if (scope_ != nullptr)
        scope_->steps_.push_back({&segment, &node});
}

ParsedDocumentStep::~ParsedDocumentStep()
{
    if (scope_ != nullptr)
        scope_->steps_.pop_back();
}

} // namespace Foundation
