#pragma once

#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QTextBlockFormat>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextCursor>

#include <utility>
#include <vector>

namespace Ambrel::UI {

// A read-only, selectable text of plain runs, as tall as its text at its width (no scroll
// indicators). It is filled only run by run with formats, never from HTML or Markdown, so
// outside text always shows as it is. Colours are set on formats as palette colours and follow
// the appearance; a block may carry a fill drawn behind its text. Links are anchors in a run's
// format; a click emits anchorClicked and opens nothing by itself.
class DocumentView : public QTextBrowser {
    Q_OBJECT
public:
    enum class Wrap { ToWidth, None };
    // What a block's fill covers: the whole row across the view, a bar 3 wide just left of the
    // block's text, or a line 1 high across the view in the middle of the block.
    enum class FillShape { Row, Bar, Line };

    explicit DocumentView(Wrap wrap = Wrap::ToWidth, QWidget* parent = nullptr);

    static void setInk(QTextCharFormat& format, const AdaptiveColor& color);
    static void setFill(QTextBlockFormat& format, const AdaptiveColor& color, FillShape shape = FillShape::Row);

    // Many appends between these two lay the text out once, at the end.
    void beginAppending();
    void endAppending();
    // Starts a new block; the first one after clearing takes the document's empty block.
    void appendBlock(const QTextBlockFormat& format);
    // Appends text to the last block; each "\n" is a line break within it.
    void appendText(const QString& text, const QTextCharFormat& format);
    // The blocks appended since the last clearing.
    int blockCount() const { return blocks_; }
    // Removes the last `count` characters of the text.
    void removeLast(int count);
    // Keeps the first `count` blocks and removes the rest.
    void truncate(int count);
    // Cuts the last block's lines before the one where the position `settled` lies (the text
    // before it no longer changes) off into a piece of their own, as they are laid out now, so
    // that text appended later lays out only the lines after the cut. The pieces show and copy
    // as the one paragraph; they are joined again when the width changes or by rejoinPieces.
    void cutSettledLines(int settled);
    void rejoinPieces();
    void clearContent() { truncate(0); }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The width of the text laid out on unbroken lines.
    int idealWidth() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void recolor();
    void paintFills(const QRect& area);
    QTextCursor& end();

    void wrapAt(int width);

    Wrap wrap_;
    // Heights already measured for the text as it is, by width.
    mutable std::vector<std::pair<int, int>> heights_;
    bool rewrapping_ = false;
    int blocks_ = 0;
    // How many blocks continue the paragraph before them.
    int pieces_ = 0;
    QTextCursor end_;
};

} // namespace Ambrel::UI
