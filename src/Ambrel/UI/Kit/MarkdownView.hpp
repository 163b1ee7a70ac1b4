#pragma once

#include "Ambrel/UIModels/Kit/InlineStream.hpp"
#include "Ambrel/UIModels/Kit/MarkdownBlock.hpp"
#include "Ambrel/UIModels/Kit/MarkdownStream.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QTextCharFormat>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTimer;
class QVBoxLayout;

namespace Platform {
class BrowserOpener;
}

namespace Ambrel::UI {

class DocumentView;

// An agent's Markdown reply as a column of its blocks: consecutive text blocks (headings,
// paragraphs, lists, quotes, rules) share one selectable text, so a selection can span them;
// code and tables are boxes of their own that scroll sideways. Links open through the browser
// only when they are http, https or mailto; any other link is plain text.
class MarkdownView : public QWidget {
    Q_OBJECT
public:
    struct Style {
        qreal fontSize;
        qreal codeFontSize;
        qreal lineSpacing;
        AdaptiveColor surface;
        AdaptiveColor border;
        AdaptiveColor secondary;
    };
    // Draws a code block in place of the built-in box; called on the GUI thread.
    using CodeBlockFactory = std::function<QWidget*(const std::optional<std::string>& language, const std::string& code)>;

    struct Run {
        QString text;
        QTextCharFormat format;
    };

    MarkdownView(const Style& style, Platform::BrowserOpener& browser, CodeBlockFactory codeBlock = {},
        QWidget* parent = nullptr);

    // Shows the reply. Called again as the reply grows: only its last blocks are parsed again,
    // a code block or a table that grows takes the new lines or rows in place, a paragraph its
    // new words, and the blocks from the first other one that changed are built again.
    void setText(std::string_view markdown);
    const std::vector<MarkdownBlock>& blocks() const { return shown_; }

    // One block's inline Markdown as runs over the base format: emphasis, strong, struck and
    // code spans (the monospaced family at 13.8, Palette::inlineCode), and clickable links as
    // anchors with their target as tooltip.
    static std::vector<Run> inlineRuns(std::string_view text, const QTextCharFormat& base);

private:
    struct Segment {
        QWidget* widget = nullptr;
        DocumentView* text = nullptr;
        // The built-in code box or table, which can grow in place.
        QWidget* growing = nullptr;
        std::size_t firstBlock = 0;
        // For a text: the view's first block of each of its Markdown blocks.
        std::vector<int> blockStarts;
    };

    // How long the last paragraph or table may stop growing before it is whole again.
    static constexpr int pauseBeforeJoining = 1000;

    // The reply's last paragraph while it grows in place.
    struct GrowingParagraph {
        std::size_t blockIndex = 0;
        InlineStream spans;
        // The length of the text after what settled, at the end of the text, and its runs
        // (none when the paragraph was shown whole).
        int unsettledLength = 0;
        std::vector<Run> shown;
    };

    static std::vector<Run> runsOf(const std::vector<InlineSpan>& spans, const QTextCharFormat& base);
    bool grow(std::size_t blockIndex, const MarkdownBlock& block);
    bool growParagraph(std::size_t blockIndex, const MarkdownBlock& block);
    void endGrowth();
    void showHeldBlock();
    void removeFrom(std::size_t blockIndex);
    void append(std::size_t blockIndex);
    DocumentView& textSegment(std::size_t blockIndex);
    void appendTextBlock(DocumentView& view, const MarkdownBlock& block, bool first);
    void openLink(const QString& target);

    Style style_;
    Platform::BrowserOpener& browser_;
    CodeBlockFactory codeBlock_;
    QVBoxLayout* column_;
    MarkdownStream stream_;
    std::vector<MarkdownBlock> shown_;
    std::vector<Segment> segments_;
    std::optional<GrowingParagraph> paragraph_;
    // The stream's last block is not shown yet.
    bool holding_ = false;
    QTimer* pause_ = nullptr;
};

} // namespace Ambrel::UI
