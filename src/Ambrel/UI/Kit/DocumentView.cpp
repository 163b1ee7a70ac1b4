#include "Ambrel/UI/Kit/DocumentView.hpp"

#include "Ambrel/UI/Kit/Theme.hpp"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace Ambrel::UI {

namespace {

// Palette colours travel on formats as both appearances' values packed in one number, so the
// document never holds a colour resolved for one appearance only.
constexpr int inkFormatProperty = QTextFormat::UserProperty + 1;
constexpr int fillProperty = QTextFormat::UserProperty + 2;
constexpr int fillShapeProperty = QTextFormat::UserProperty + 3;
// A block that continues the paragraph of the block before it.
constexpr int continuesProperty = QTextFormat::UserProperty + 4;


// The width a wrapped text is laid out at until a layout asks about another.
constexpr int preferredWidth = 400;
constexpr int barWidth = 3;
constexpr int barGap = 10;
constexpr std::size_t keptHeights = 4;

QString withLineBreaks(QString text)
{
    text.replace(QChar('\n'), QChar::LineSeparator);
    return text;
}

} // namespace

DocumentView::DocumentView(Wrap wrap, QWidget* parent)
    : QTextBrowser(parent)
    , wrap_(wrap)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapped text follows the width set here rather than the viewport's, which a hidden view
    // does not know yet.
    setLineWrapMode(wrap == Wrap::ToWidth ? QTextEdit::FixedPixelWidth : QTextEdit::NoWrap);
    if (wrap == Wrap::ToWidth)
        setLineWrapColumnOrWidth(preferredWidth);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    if (wrap == Wrap::ToWidth) {
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
        policy.setHeightForWidth(true);
    } else {
        policy = QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    setSizePolicy(policy);
    // Only new content asks the layout again: laying the same text out at another width was
    // asked for by the layout itself, and telling it so would have it ask again.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        if (!rewrapping_)
            updateGeometry();
    });
    connect(document(), &QTextDocument::contentsChanged, this, [this] { heights_.clear(); });
    connect(&Theme::get(), &Theme::appearanceChanged, this, [this] { recolor(); });
}

void DocumentView::setInk(QTextCharFormat& format, const AdaptiveColor& color)
{
    format.setProperty(inkFormatProperty, QVariant::fromValue<qulonglong>(packed(color)));
    format.setForeground(Theme::get().color(color));
}

void DocumentView::setFill(QTextBlockFormat& format, const AdaptiveColor& color, FillShape shape)
{
    format.setProperty(fillProperty, QVariant::fromValue<qulonglong>(packed(color)));
    format.setProperty(fillShapeProperty, static_cast<int>(shape));
}

QTextCursor& DocumentView::end()
{
    if (end_.isNull() || end_.document() != document())
        end_ = QTextCursor(document());
    end_.movePosition(QTextCursor::End);
    return end_;
}

// The edit opens before the cursor moves: a cursor moved outside an edit lays out its block.
void DocumentView::beginAppending()
{
    if (end_.isNull() || end_.document() != document())
        end_ = QTextCursor(document());
    end_.beginEditBlock();
}

void DocumentView::endAppending() { end_.endEditBlock(); }

void DocumentView::appendBlock(const QTextBlockFormat& format)
{
    if (blocks_ == 0)
        end().setBlockFormat(format);
    else
        end().insertBlock(format);
    ++blocks_;
}

void DocumentView::appendText(const QString& text, const QTextCharFormat& format)
{
    end().insertText(withLineBreaks(text), format);
}

void DocumentView::removeLast(int count)
{
    if (count <= 0)
        return;
    QTextCursor& cursor = end();
    cursor.setPosition(std::max(0, cursor.position() - count), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void DocumentView::cutSettledLines(int settled)
{
    QTextBlock block = document()->lastBlock();
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() < 2)
        return;
    // The last line that starts before the settled text ends: the lines before it are settled,
    // and so is the break before it, which depends on the line's first word.
    int line = layout->lineCount() - 1;
    while (line > 0 && block.position() + layout->lineAt(line).textStart() >= settled)
        --line;
    if (line < 1)
        return;
    QTextBlockFormat format = block.blockFormat();
    format.setTopMargin(0);
    format.setProperty(continuesProperty, true);
    // A piece runs in its paragraph's direction, not in that of its own first word; stated, it
    // is not looked up again in the text at each layout.
    format.setLayoutDirection(block.textDirection());
    QTextCursor cursor(document());
    cursor.setPosition(block.position() + layout->lineAt(line).textStart());
    cursor.insertBlock(format, cursor.charFormat());
    ++blocks_;
    ++pieces_;
}

void DocumentView::rejoinPieces()
{
    if (pieces_ == 0)
        return;
    std::vector<int> joints;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (block.blockFormat().boolProperty(continuesProperty))
            joints.push_back(block.position() - 1);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (auto joint = joints.rbegin(); joint != joints.rend(); ++joint) {
        cursor.setPosition(*joint);
        cursor.deleteChar();
    }
    cursor.endEditBlock();
    blocks_ -= static_cast<int>(joints.size());
    pieces_ = 0;
}

void DocumentView::truncate(int count)
{
    if (count >= blocks_)
        return;
    if (count <= 0) {
        document()->clear();
        blocks_ = 0;
        return;
    }
    QTextCursor cursor(document());
    cursor.setPosition(document()->findBlockByNumber(count).position() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    blocks_ = count;
    if (pieces_ > 0) {
        pieces_ = 0;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            pieces_ += block.blockFormat().boolProperty(continuesProperty) ? 1 : 0;
    }
}

void DocumentView::wrapAt(int width)
{
    if (lineWrapColumnOrWidth() == width)
        return;
    rewrapping_ = true;
    // Pieces were cut where the lines broke at the old width.
    rejoinPieces();
    setLineWrapColumnOrWidth(width);
    rewrapping_ = false;
}

// Pieces of one paragraph copy as one line of text.
QMimeData* DocumentView::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    if (pieces_ == 0 || !cursor.hasSelection())
        return QTextBrowser::createMimeDataFromSelection();
    QString text;
    const int start = cursor.selectionStart();
    const int stop = cursor.selectionEnd();
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() <= stop; block = block.next()) {
        if (block.position() > start && !block.blockFormat().boolProperty(continuesProperty))
            text += QChar('\n');
        const int from = std::max(start, block.position()) - block.position();
        const int to = std::min(stop, block.position() + block.length() - 1) - block.position();
        text += block.text().mid(from, to - from);
    }
    text.replace(QChar::LineSeparator, QChar('\n'));
    text.replace(QChar::Nbsp, QChar(' '));
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

bool DocumentView::hasHeightForWidth() const { return wrap_ == Wrap::ToWidth; }

int DocumentView::heightForWidth(int width) const
{
    if (wrap_ == Wrap::None)
        return sizeHint().height();
    // A layout asks about the width it is about to give, and about the widths of its own size
    // hints; each height is kept until the text changes, so asking again lays out nothing.
    for (const auto& [known, height] : heights_) {
        if (known == width)
            return height;
    }
    auto* self = const_cast<DocumentView*>(this);
    self->wrapAt(width);
    self->rewrapping_ = true;
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    self->rewrapping_ = false;
    if (heights_.size() >= keptHeights)
        heights_.erase(heights_.begin());
    heights_.emplace_back(width, height);
    return height;
}

QSize DocumentView::sizeHint() const
{
    if (wrap_ == Wrap::ToWidth) {
        // The width comes from the layout; the height is that of the width laid out last.
        int width = lineWrapColumnOrWidth();
        return QSize(width, heightForWidth(width));
    }
    QSizeF size = document()->size();
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

QSize DocumentView::minimumSizeHint() const
{
    if (wrap_ == Wrap::None)
        return sizeHint();
    return QSize(0, 0);
}

int DocumentView::idealWidth() const
{
    // Measured on a copy, so the view's own layout at its width stays as it is.
    std::unique_ptr<QTextDocument> unwrapped(document()->clone());
    unwrapped->setTextWidth(-1);
    return static_cast<int>(std::ceil(unwrapped->idealWidth()));
}

void DocumentView::resizeEvent(QResizeEvent* event)
{
    if (wrap_ == Wrap::ToWidth)
        wrapAt(event->size().width());
    QTextBrowser::resizeEvent(event);
    // The text is exactly as tall as the view, so nothing may stay scrolled away.
    verticalScrollBar()->setValue(0);
}

void DocumentView::paintEvent(QPaintEvent* event)
{
    // A measurement at another width may have been the last.
    if (wrap_ == Wrap::ToWidth)
        wrapAt(width());
    paintFills(event->rect());
    QTextBrowser::paintEvent(event);
}

// Only the blocks in the area: a long patch has many filled rows.
void DocumentView::paintFills(const QRect& area)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int width = viewport()->width();
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    auto* layout = document()->documentLayout();
    int first = layout->hitTest(QPointF(0, area.top()) - offset, Qt::FuzzyHit);
    for (QTextBlock block = document()->findBlock(std::max(first, 0)); block.isValid(); block = block.next()) {
        QRectF rect = layout->blockBoundingRect(block).translated(offset);
        if (rect.top() > area.bottom())
            break;
        QTextBlockFormat format = block.blockFormat();
        if (!format.hasProperty(fillProperty))
            continue;
        QColor color = Theme::get().color(unpacked(format.property(fillProperty).toULongLong()));
        switch (static_cast<FillShape>(format.intProperty(fillShapeProperty))) {
        case FillShape::Row:
            painter.fillRect(QRectF(0, rect.top(), width, rect.height()), color);
            break;
        case FillShape::Bar:
            painter.setBrush(color);
            painter.drawRoundedRect(QRectF(format.leftMargin() - barGap - barWidth, rect.top(), barWidth, rect.height()),
                barWidth / 2.0, barWidth / 2.0);
            break;
        case FillShape::Line:
            painter.fillRect(QRectF(0, std::round(rect.center().y()), width, 1), color);
            break;
        }
    }
}

void DocumentView::recolor()
{
    struct Run {
        int start;
        int end;
        AdaptiveColor ink;
    };
    // Gathered first: merging formats joins and splits the fragments being walked.
    std::vector<Run> runs;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            QTextCharFormat format = fragment.fragment().charFormat();
            if (format.hasProperty(inkFormatProperty))
                runs.push_back({fragment.fragment().position(), fragment.fragment().position() + fragment.fragment().length(),
                    unpacked(format.property(inkFormatProperty).toULongLong())});
        }
    QTextCursor cursor(document());
    for (const auto& run : runs) {
        QTextCharFormat colored;
        colored.setForeground(Theme::get().color(run.ink));
        cursor.setPosition(run.start);
        cursor.setPosition(run.end, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(colored);
    }
    viewport()->update();
}

} // namespace Ambrel::UI
