/*
 * Feeds text to a cmark-gfm parser and hands the finished tree to the caller as an owning pointer.
 * Extensions must be registered before they can be found by name, and attached before the text is
 * fed.
 */
#include "Ambrel/UIModels/Kit/CmarkTree.hpp"

#include <cmark-gfm-core-extensions.h>

#include <new>

namespace Ambrel::UI::CmarkTree {

namespace {

struct ParserFree {
    void operator()(cmark_parser* parser) const noexcept { cmark_parser_free(parser); }
};

void registerExtensions()
{
    // A local static is initialised once, even when threads arrive together.
    static const bool registered = [] {
        cmark_gfm_core_extensions_ensure_registered();
        return true;
    }();
    (void)registered;
}

} // namespace

NodePtr parse(std::string_view text, int options, std::initializer_list<const char*> extensions)
{
    registerExtensions();
    std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(options));
    if (!parser)
        throw std::bad_alloc();
    // A name that finds no extension is skipped without an error.
    for (const char* name : extensions)
        if (auto* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    cmark_parser_feed(parser.get(), text.data(), text.size());
    NodePtr document(cmark_parser_finish(parser.get()));
    if (!document)
        throw std::bad_alloc();
    return document;
}

} // namespace Ambrel::UI::CmarkTree
