#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Ambrel::UI {

// One block of an agent's Markdown reply. Blocks never nest: a nested list item is folded into
// the text of its parent item. Texts other than code are inline Markdown.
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
        std::vector<std::string> header;
        // Every row holds exactly as many cells as the header.
        std::vector<std::vector<std::string>> rows;
        bool operator==(const Table&) const = default;
    };
    struct Rule {
        bool operator==(const Rule&) const = default;
    };

    std::variant<Heading, Paragraph, List, Quote, Code, Table, Rule> value;
    bool operator==(const MarkdownBlock&) const = default;

    // The blocks of the text in reading order, by a small line-oriented reader (not CommonMark):
    // each line is classified by a fixed order of tests. Never fails: what no rule takes ends
    // as paragraph text, and a blank text gives no blocks. Ill-formed UTF-8 is read byte-wise.
    static std::vector<MarkdownBlock> parse(std::string_view markdown);

    // Where the blocks of a parse lie: each block's lines [first, end), counted from 0, and
    // whether the text ended inside a code block whose closing fence has not come yet.
    struct Layout {
        struct Lines {
            std::size_t first = 0;
            std::size_t end = 0;
        };
        std::vector<Lines> lines;
        // The fence ("```" or "~~~") of a code block left open at the end; it is the last block.
        std::optional<std::string> openFence;
    };
    static std::vector<MarkdownBlock> parse(std::string_view markdown, Layout& layout);
};

} // namespace Ambrel::UI
