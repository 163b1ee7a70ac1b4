#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Ambrel::UI {

// One block of an agent's Markdown reply. Blocks never nest: a nested list item is folded into
// the text of its parent item. Texts other than code are inline Markdown, their lines ended by
// "\n".
struct MarkdownBlock {
    struct Heading {
        int level = 1;
        std::string text;
        bool operator==(const Heading&) const = default;
    };
    struct Paragraph {
        std::string text;
        bool operator==(const Paragraph&) const = default;
    };
    struct List {
        bool ordered = false;
        // The number written on the first item; 1 for bullets.
        int start = 1;
        std::vector<std::string> items;
        bool operator==(const List&) const = default;
    };
    struct Quote {
        std::string text;
        bool operator==(const Quote&) const = default;
    };
    struct Code {
        std::optional<std::string> language;
        std::string text;
        bool operator==(const Code&) const = default;
    };
    struct Table {
        // As the delimiter row sets it: ":--", ":-:", "--:", or none.
        enum class Align { None, Left, Center, Right };
        std::vector<std::string> header;
        // Every row holds exactly as many cells as the header.
        std::vector<std::vector<std::string>> rows;
        // One per header cell; empty when no column sets one.
        std::vector<Align> align;
        bool operator==(const Table&) const = default;
    };
    struct Rule {
        bool operator==(const Rule&) const = default;
    };

    std::variant<Heading, Paragraph, List, Quote, Code, Table, Rule> value;
    bool operator==(const MarkdownBlock&) const = default;

    // The blocks of the text in reading order, as cmark-gfm reads them with its table
    // extension, its tree made flat: a nested list's items are folded into their parent item's
    // text as indented lines, as is what a quote or an item holds other than a code block or a
    // table, which ends the list or quote and comes as a block of its own. Never fails: a blank
    // text gives no blocks, ill-formed UTF-8 becomes U+FFFD, and a character cut short at the
    // very end is left out, as the rest of it may still come.
    static std::vector<MarkdownBlock> parse(std::string_view markdown);

    // Where the blocks of a parse lie, in lines counted from 0 as cmark counts them: ended by a
    // line feed, a carriage return or the two together.
    struct Layout {
        // For each block, the line where its top-level block starts: a list whose item holds a
        // code block gives several blocks of one top-level block.
        std::vector<std::size_t> topLines;
        // Each top-level block in reading order.
        struct Top {
            enum class Kind { Other, Paragraph, FencedCode, Table };
            Kind kind = Kind::Other;
            std::size_t startLine = 0;
            // A code block's opening fence; a table's header row.
            std::size_t openingLine = 0;
            // The last line it holds: for a code block, its closing fence once that came.
            std::size_t endLine = 0;
            // For a code block: whether it was closed, and how many lines its text holds.
            bool closed = false;
            std::size_t codeLines = 0;
        };
        std::vector<Top> tops;
    };
    static std::vector<MarkdownBlock> parse(std::string_view markdown, Layout& layout);

    // A paragraph's text from its lines as cmark holds them, ended by "\n": each line without
    // its leading blanks, which cmark skips too, and no white space at the end.
    static std::string paragraphText(std::string_view lines);
};

} // namespace Ambrel::UI
