#pragma once

#include <cmark-gfm.h>

#include <initializer_list>
#include <memory>
#include <string_view>

namespace Ambrel::UI::CmarkTree {

struct NodeFree {
    void operator()(cmark_node* node) const noexcept { cmark_node_free(node); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeFree>;

// The document tree that cmark-gfm reads from the text with the named syntax extensions
// ("table", "strikethrough", "autolink"). Any bytes read; throws std::bad_alloc when memory
// runs out.
NodePtr parse(std::string_view text, int options, std::initializer_list<const char*> extensions);

} // namespace Ambrel::UI::CmarkTree
