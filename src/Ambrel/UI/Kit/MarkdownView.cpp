#include "Ambrel/UI/Kit/MarkdownView.hpp"

#include "Ambrel/UI/Kit/Clipboard.hpp"
#include "Ambrel/UI/Kit/DocumentView.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Kit/MarkdownInline.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/Logger.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextOption>
#include <QTextTable>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <span>
#include <cstddef>
#include <cmath>
#include <exception>

namespace Ambrel::UI {

namespace {

const Platform::Logger& markdownLog()
{
    static const Platform::Logger log("markdown");
    return log;
}

constexpr qreal inlineCodeSize = 13.8;
constexpr qreal listIndent = 4;
constexpr qreal markerGap = 8;
constexpr int boxRadius = 10;

QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A span's text as the reply shows it.
QString spanText(const InlineSpan& span) { return qText(boundedBody(span.text)); }

int shownLength(const std::vector<InlineSpan>& spans)
{
    int length = 0;
    for (const auto& span : spans)
        length += static_cast<int>(spanText(span).size());
    return length;
}

// What stays of the runs shown when `runs` take their place: the runs they share, then the start
// of the first one that grew.
struct Kept {
    std::size_t run = 0;
    int offset = 0;
    int length = 0;
};

Kept keptOf(const std::vector<MarkdownView::Run>& shown, const std::vector<MarkdownView::Run>& runs)
{
    Kept kept;
    for (; kept.run < shown.size() && kept.run < runs.size(); ++kept.run) {
        const auto& before = shown[kept.run];
        const auto& now = runs[kept.run];
        if (now.format != before.format || !now.text.startsWith(before.text))
            break;
        kept.length += static_cast<int>(before.text.size());
        if (now.text.size() != before.text.size()) {
            kept.offset = static_cast<int>(before.text.size());
            break;
        }
    }
    return kept;
}

// Drops the first `length` characters of the runs.
void dropFront(std::vector<MarkdownView::Run>& runs, int length)
{
    auto run = runs.begin();
    for (; run != runs.end() && length >= run->text.size(); ++run)
        length -= static_cast<int>(run->text.size());
    runs.erase(runs.begin(), run);
    if (!runs.empty())
        runs.front().text.remove(0, length);
}

QFont monoAt(qreal size)
{
    QFont font = Theme::get().mono();
    font.setPointSizeF(font.pointSizeF() * size / 12.5);
    return font;
}

QTextCharFormat textFormat(const QFont& font)
{
    QTextCharFormat format;
    format.setFont(font);
    return format;
}

QTextBlockFormat spacedBlock(qreal top, qreal lineSpacing)
{
    QTextBlockFormat format;
    format.setTopMargin(top);
    if (lineSpacing > 0)
        format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    return format;
}

// A horizontal scroller without indicators: a long code line or a wide table moves sideways
// under the wheel or the touchpad, and vertical scrolling passes to the page around it.
QScrollArea* sidewaysScroller(QWidget* content)
{
    auto* scroller = new QScrollArea;
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(false);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setAutoFillBackground(false);
    scroller->setWidget(content);
    // The scroller paints its content's background by default; the box behind must show.
    content->setAutoFillBackground(false);
    scroller->setFixedHeight(content->height());
    scroller->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return scroller;
}

// The built-in code box: the language and a copy button over the code, which keeps its lines
// and scrolls sideways. Each line is a block of its own, so code that grows lays out only the
// lines that came.
class CodeBlockView : public QWidget {
public:
    CodeBlockView(const std::optional<std::string>& language, const std::string& code, const MarkdownView::Style& style)
        : style_(style)
        , lineFormat_(textFormat(monoAt(style.codeFontSize)))
    {
        setObjectName("codeBlock");
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* header = new QHBoxLayout;
        header->setContentsMargins(12, 8, 12, 0);
        language_ = new QLabel(shownLine(language.value_or("")));
        language_->setObjectName("codeLanguage");
        language_->setTextFormat(Qt::PlainText);
        language_->setFont(monoAt(style.codeFontSize - 1));
        header->addWidget(language_);
        header->addStretch();
        copy_ = new QToolButton;
        copy_->setObjectName("copyCode");
        copy_->setAccessibleName("Copy code");
        copy_->setToolTip("Copy code");
        copy_->setAutoRaise(true);
        copy_->setCursor(Qt::PointingHandCursor);
        connect(copy_, &QToolButton::clicked, this, [this] { copyCode(); });
        header->addWidget(copy_);
        column->addLayout(header);

        content_ = new QWidget;
        auto* padding = new QVBoxLayout(content_);
        padding->setContentsMargins(12, 6, 12, 12);
        text_ = new DocumentView(DocumentView::Wrap::None);
        text_->setObjectName("codeText");
        text_->setAccessibleName("Code");
        padding->addWidget(text_);
        scroller_ = sidewaysScroller(content_);
        column->addWidget(scroller_);
        showCode(code);
        refreshLook();
        connect(&Theme::get(), &Theme::appearanceChanged, this, [this] { refreshLook(); });
    }

    // Shows the code, laying out again only the lines from the first one that changed: the
    // last line and the new ones when the code grew at its end.
    void showCode(const std::string& code)
    {
        if (shown_ && code == code_)
            return;
        std::size_t lineStart = 0;
        int keptLines = 0;
        if (shown_ && !code_.empty() && code.size() >= code_.size() && code.compare(0, code_.size(), code_) == 0) {
            lineStart = lastLineStart_;
            keptLines = newlines_;
        } else if (shown_ && !code_.empty()) {
            const auto same = static_cast<std::size_t>(
                std::mismatch(code.begin(), code.end(), code_.begin(), code_.end()).first - code.begin());
            const std::size_t newline = same == 0 ? std::string::npos : code.rfind('\n', same - 1);
            lineStart = newline == std::string::npos ? 0 : newline + 1;
            keptLines = static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n'));
        }
        text_->beginAppending();
        text_->truncate(keptLines);
        if (code.empty()) {
            text_->appendBlock(spacedBlock(0, 2));
            text_->appendText(QStringLiteral(" "), lineFormat_);
        }
        newlines_ = keptLines;
        lastLineStart_ = lineStart;
        for (std::size_t start = lineStart; !code.empty() && start <= code.size();) {
            std::size_t end = std::min(code.find('\n', start), code.size());
            text_->appendBlock(spacedBlock(0, 2));
            text_->appendText(qText(boundedBody(std::string_view(code).substr(start, end - start))), lineFormat_);
            if (end < code.size()) {
                ++newlines_;
                lastLineStart_ = end + 1;
            }
            start = end + 1;
        }
        text_->endAppending();
        code_ = code;
        shown_ = true;
        content_->adjustSize();
        scroller_->setFixedHeight(content_->height());
    }

    bool isShowingCopied() const { return copied_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Theme::get().color(style_.border, 0.6), 1));
        painter.setBrush(Theme::get().color(style_.surface));
        painter.drawRoundedRect(box, boxRadius, boxRadius);
    }

private:
    void copyCode()
    {
        Clipboard::copy(qText(code_));
        copied_ = true;
        refreshLook();
        // Each press clears the mark at its own time, as a later press does not cancel it.
        QTimer::singleShot(1500, this, [this] {
            copied_ = false;
            refreshLook();
        });
    }

    void refreshLook()
    {
        QColor secondary = Theme::get().color(style_.secondary);
        QPalette palette = language_->palette();
        palette.setColor(QPalette::WindowText, secondary);
        language_->setPalette(palette);
        int size = static_cast<int>(std::round(style_.codeFontSize - 1)) + 2;
        copy_->setIcon(Theme::get().symbol(copied_ ? "checkmark" : "doc.on.doc", secondary, size));
        copy_->setIconSize(QSize(size, size));
        update();
    }

    MarkdownView::Style style_;
    QTextCharFormat lineFormat_;
    std::string code_;
    // The code's newlines and where its last line starts.
    int newlines_ = 0;
    std::size_t lastLineStart_ = 0;
    bool shown_ = false;
    QLabel* language_ = nullptr;
    QToolButton* copy_ = nullptr;
    QWidget* content_ = nullptr;
    DocumentView* text_ = nullptr;
    QScrollArea* scroller_ = nullptr;
    bool copied_ = false;
};

// A pipe table as one text: the header row on the surface, a divider above each body row, the
// whole in a rounded outline. Cells wrap between 60 and 420 wide. Each row is a one-row table
// of its own in the text, so that rows that come are laid out alone, and the columns widen (all
// rows laid out again) only when a new cell needs it. While the table streams, its last rows
// are open: a text per cell under the table's text, so that a chunk lays out only the cell it
// changed. They join the text a batch at a time, as adding to the text costs for each row it
// holds, and all of them once the table stops growing.
class TableGrid : public QWidget {
public:
    TableGrid(const MarkdownBlock::Table& table, const MarkdownView::Style& style,
        std::function<void(DocumentView&)> connectLinks)
        : style_(style)
        , connectLinks_(std::move(connectLinks))
        , widths_(table.header.size(), minimumCell)
        , align_(table.align)
    {
        setObjectName("tableGrid");
        // Wrapped, so that each cell wraps at its column's width.
        text_ = new DocumentView(DocumentView::Wrap::ToWidth, this);
        text_->setObjectName("tableText");
        text_->setAccessibleName("Table");
        text_->move(1, 1);
        connectLinks_(*text_);
        QTextCursor batch(text_->document());
        batch.beginEditBlock();
        appendRow(table.header, QFont::DemiBold);
        batch.endEditBlock();
        showRows(table.rows, false);
    }

    // Shows the body rows, building again only those from the first one that changed. While
    // `streaming`, the rows after the text's stay open until more than a batch of them settled.
    void showRows(const std::vector<std::vector<std::string>>& rows, bool streaming)
    {
        std::size_t same = 0;
        while (same < rows.size() && same < rows_.size() && rows[same] == rows_[same])
            ++same;
        std::size_t settled = rows.size();
        if (streaming && !rows.empty())
            settled = rows.size() - same > openBatch ? rows.size() - 1 : same;
        if (!applied_ || same < rows_.size() || same < settled) {
            // One edit: the text is laid out once, at its end.
            QTextCursor batch(text_->document());
            batch.beginEditBlock();
            while (rows_.size() > same) {
                tables_.back()->removeRows(0, tables_.back()->rows());
                tables_.pop_back();
                rows_.pop_back();
            }
            for (std::size_t row = same; row < settled; ++row) {
                appendRow(rows[row], QFont::Normal);
                rows_.push_back(rows[row]);
            }
            applyWidths();
            batch.endEditBlock();
            textHeight_ = -1;
        }
        showOpenRows(rows, settled);
        fit();
    }

    // The open rows join the table's text.
    void settle()
    {
        if (openCount_ == 0)
            return;
        auto rows = rows_;
        for (std::size_t row = 0; row < openCount_; ++row)
            rows.push_back(open_[row].texts.value_or(std::vector<std::string>()));
        showRows(rows, false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        QPainterPath outline;
        outline.addRoundedRect(box, boxRadius, boxRadius);
        painter.save();
        painter.setClipPath(outline);
        const auto rows = static_cast<int>(tables_.size() + openCount_);
        painter.fillRect(QRectF(0, 0, width(), rows > 1 ? rowTop(1) : height()), Theme::get().color(style_.surface));
        for (int row = 1; row < rows; ++row)
            painter.fillRect(QRectF(0, rowTop(row), width(), 1), Theme::get().color(style_.border));
        painter.restore();
        painter.setPen(QPen(Theme::get().color(style_.border), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }

private:
    static constexpr int minimumCell = 60;
    static constexpr int maximumCell = 420;
    static constexpr int cellPaddingX = 12;
    static constexpr int cellPaddingY = 8;
    static constexpr std::size_t openBatch = 8;

    struct OpenRow {
        std::vector<DocumentView*> cells;
        // What the cells show; none while the row is hidden.
        std::optional<std::vector<std::string>> texts;
        int top = 0;
        // Laid out at the widths last given; none when it has to be laid out again.
        int height = -1;
    };

    QTextTableFormat rowFormat() const
    {
        QTextTableFormat format;
        format.setBorder(0);
        format.setCellSpacing(0);
        format.setCellPadding(0);
        format.setMargin(0);
        QVector<QTextLength> constraints;
        for (int width : appliedWidths_)
            constraints.push_back(QTextLength(QTextLength::FixedLength, width + 2 * cellPaddingX));
        format.setColumnWidthConstraints(constraints);
        return format;
    }

    // The empty blocks between the rows take no room.
    static void flatten(QTextCursor& cursor)
    {
        QTextBlockFormat flat;
        flat.setLineHeight(0, QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(flat);
        QTextCharFormat tiny;
        tiny.setFontPointSize(1);
        cursor.setBlockCharFormat(tiny);
    }

    void appendRow(const std::vector<std::string>& texts, QFont::Weight weight)
    {
        QTextCursor cursor(text_->document());
        cursor.movePosition(QTextCursor::End);
        flatten(cursor);
        QTextTable* table = cursor.insertTable(1, static_cast<int>(widths_.size()), rowFormat());
        cursor.movePosition(QTextCursor::End);
        flatten(cursor);
        tables_.push_back(table);
        QTextTableCellFormat padded;
        padded.setLeftPadding(cellPaddingX);
        padded.setRightPadding(cellPaddingX);
        padded.setTopPadding(cellPaddingY);
        padded.setBottomPadding(cellPaddingY);
        const QTextCharFormat base = cellFormat(weight);
        for (int column = 0; column < table->columns(); ++column) {
            QTextTableCell cell = table->cellAt(0, column);
            cell.setFormat(padded);
            QTextCursor inCell = cell.firstCursorPosition();
            const auto index = static_cast<std::size_t>(column);
            inCell.setBlockFormat(cellBlock(index));
            if (index < texts.size())
                for (const auto& run : runsOf(index, texts[index], base))
                    inCell.insertText(run.text, run.format);
        }
    }

    // A cell's paragraph, aligned as its column's delimiter says.
    QTextBlockFormat cellBlock(std::size_t column) const
    {
        using Align = MarkdownBlock::Table::Align;
        QTextBlockFormat format = spacedBlock(0, 2);
        const Align align = column < align_.size() ? align_[column] : Align::None;
        format.setAlignment(align == Align::Center ? Qt::AlignHCenter
                : align == Align::Right            ? Qt::AlignRight
                                                   : Qt::AlignLeft);
        return format;
    }

    QTextCharFormat cellFormat(QFont::Weight weight) const
    {
        return textFormat(Theme::get().font(style_.fontSize - 1, weight));
    }

    // A cell's runs; its column widens to hold them on one line, up to the widest a cell wraps at.
    std::vector<MarkdownView::Run> runsOf(std::size_t column, const std::string& text, const QTextCharFormat& base)
    {
        auto runs = MarkdownView::inlineRuns(text, base);
        qreal ideal = 0;
        for (const auto& run : runs)
            ideal += QFontMetricsF(run.format.font()).horizontalAdvance(run.text);
        widths_[column] = std::max(widths_[column], std::clamp(static_cast<int>(std::ceil(ideal)) + 1, minimumCell, maximumCell));
        return runs;
    }

    // The rows from `first` on, open: each cell takes its text when it changed, wrapped at
    // its column's width.
    void showOpenRows(const std::vector<std::vector<std::string>>& rows, std::size_t first)
    {
        openCount_ = rows.size() - first;
        if (open_.size() < openCount_)
            open_.resize(openCount_);
        const QTextCharFormat base = cellFormat(QFont::Normal);
        for (std::size_t index = 0; index < open_.size(); ++index) {
            OpenRow& row = open_[index];
            if (index >= openCount_) {
                for (auto* cell : row.cells)
                    cell->hide();
                row.texts.reset();
                continue;
            }
            const auto& texts = rows[first + index];
            if (row.texts == texts)
                continue;
            for (std::size_t column = 0; column < widths_.size(); ++column) {
                const bool made = column == row.cells.size();
                if (made) {
                    auto* cell = new DocumentView(DocumentView::Wrap::ToWidth, this);
                    cell->setObjectName("openCell");
                    connectLinks_(*cell);
                    row.cells.push_back(cell);
                }
                row.cells[column]->show();
                const std::string text = textAt(texts, column);
                if (!made && row.texts && text == textAt(*row.texts, column))
                    continue;
                DocumentView& cell = *row.cells[column];
                cell.beginAppending();
                if (made)
                    cell.appendBlock(cellBlock(column));
                else
                    cell.removeLast(cell.document()->characterCount() - 1);
                for (const auto& run : runsOf(column, text, base))
                    cell.appendText(run.text, run.format);
                cell.endAppending();
            }
            row.texts = texts;
            row.height = -1;
        }
        // A column that widens for them widens in the text too, so that the rows stay aligned.
        if (applied_ && widths_ != appliedWidths_) {
            QTextCursor batch(text_->document());
            batch.beginEditBlock();
            applyWidths();
            batch.endEditBlock();
            textHeight_ = -1;
        }
    }

    static std::string textAt(const std::vector<std::string>& row, std::size_t column)
    {
        return column < row.size() ? row[column] : std::string();
    }

    // Fixed column widths, set on every row again only when a column widened.
    void applyWidths()
    {
        if (applied_ && widths_ == appliedWidths_)
            return;
        appliedWidths_ = widths_;
        applied_ = true;
        const QTextTableFormat format = rowFormat();
        for (auto* table : tables_)
            table->setFormat(format);
    }

    void fit()
    {
        int width = 0;
        for (int column : widths_)
            width += column + 2 * cellPaddingX;
        // The text is as wide as the widest its columns can be, cut off at the table's width by
        // the grid: a text whose width changed would lay all its rows out again.
        if (textHeight_ < 0) {
            const int textWidth = static_cast<int>(widths_.size()) * (maximumCell + 2 * cellPaddingX);
            textHeight_ = text_->heightForWidth(textWidth);
            text_->setFixedSize(textWidth, textHeight_);
        }
        // Only the rows whose texts or widths changed are laid out again; those after move.
        const bool widened = laidWidths_ != widths_;
        laidWidths_ = widths_;
        int top = 1 + textHeight_;
        for (std::size_t index = 0; index < openCount_; ++index) {
            OpenRow& row = open_[index];
            if (widened)
                row.height = -1;
            if (row.height >= 0 && row.top == top) {
                top += row.height;
                continue;
            }
            row.top = top;
            row.height = 0;
            int left = 1;
            for (std::size_t column = 0; column < row.cells.size(); ++column) {
                DocumentView& cell = *row.cells[column];
                const int cellHeight = cell.heightForWidth(widths_[column]);
                cell.setGeometry(left + cellPaddingX, top + cellPaddingY, widths_[column], cellHeight);
                row.height = std::max(row.height, cellHeight + 2 * cellPaddingY);
                left += widths_[column] + 2 * cellPaddingX;
            }
            top += row.height;
        }
        setFixedSize(width + 2, top + 1);
        update();
    }

    // The top of a row, the open ones after those of the text.
    qreal rowTop(int row) const
    {
        const auto index = static_cast<std::size_t>(row);
        if (index >= tables_.size())
            return open_[index - tables_.size()].top;
        return 1 + text_->document()->documentLayout()->frameBoundingRect(tables_[index]).top();
    }

    MarkdownView::Style style_;
    std::function<void(DocumentView&)> connectLinks_;
    DocumentView* text_ = nullptr;
    // The header's table, then each body row's.
    std::vector<QTextTable*> tables_;
    std::vector<int> widths_;
    std::vector<MarkdownBlock::Table::Align> align_;
    std::vector<int> appliedWidths_;
    bool applied_ = false;
    std::vector<std::vector<std::string>> rows_;
    int textHeight_ = -1;
    std::vector<int> laidWidths_;
    // The open rows shown, then those kept hidden for the next ones.
    std::vector<OpenRow> open_;
    std::size_t openCount_ = 0;
};

bool isTextBlock(const MarkdownBlock& block)
{
    return !std::holds_alternative<MarkdownBlock::Code>(block.value)
        && !std::holds_alternative<MarkdownBlock::Table>(block.value);
}

QString listMarker(const MarkdownBlock::List& list, std::size_t position, int width)
{
    if (!list.ordered)
        return QStringLiteral("\u2022");
    QString number = QString::number(list.start + static_cast<qint64>(position)) + ".";
    // Figure spaces are as wide as digits: the numbers end in one column.
    return QString(std::max<qsizetype>(0, width - number.size()), QChar(0x2007)) + number;
}

} // namespace

MarkdownView::MarkdownView(const Style& style, Platform::BrowserOpener& browser, CodeBlockFactory codeBlock, QWidget* parent)
    : QWidget(parent)
    , style_(style)
    , browser_(browser)
    , codeBlock_(std::move(codeBlock))
    , column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(static_cast<int>(std::round(style.fontSize * 0.8)));
    // Blocks keep their heights at the top when the view is given more room.
    column_->addStretch();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A paragraph that stops growing for a while is joined again, so that assistive tools read
    // it as one, and a table's open row joins its text; should either grow again, it is cut or
    // opened again.
    pause_ = new QTimer(this);
    pause_->setSingleShot(true);
    pause_->setInterval(pauseBeforeJoining);
    connect(pause_, &QTimer::timeout, this, [this] {
        endGrowth();
        showHeldBlock();
    });
}

std::vector<MarkdownView::Run> MarkdownView::inlineRuns(std::string_view text, const QTextCharFormat& base)
{
    return runsOf(MarkdownInline::spans(text), base);
}

std::vector<MarkdownView::Run> MarkdownView::runsOf(const std::vector<InlineSpan>& spans, const QTextCharFormat& base)
{
    std::vector<Run> runs;
    for (const auto& span : spans) {
        QTextCharFormat format = base;
        if (span.emphasis)
            format.setFontItalic(true);
        if (span.strong)
            format.setFontWeight(QFont::Bold);
        if (span.strikethrough)
            format.setFontStrikeOut(true);
        if (span.code) {
            QFont font = monoAt(inlineCodeSize);
            format.setFontFamilies(font.families());
            format.setFontPointSize(font.pointSizeF());
            DocumentView::setInk(format, Palette::inlineCode);
        }
        if (span.link && MarkdownInline::isClickableLink(*span.link)) {
            QString target = qText(*span.link);
            format.setAnchor(true);
            format.setAnchorHref(target);
            // The only place where the reader sees the real target: exactly as it is.
            format.setToolTip(plainToolTip(shownLine(*span.link)));
            format.setFontUnderline(true);
            DocumentView::setInk(format, Palette::accent);
        }
        runs.push_back({spanText(span), format});
    }
    return runs;
}

void MarkdownView::setText(std::string_view markdown)
{
    std::size_t same = stream_.setText(markdown);
    const auto& all = stream_.blocks();
    // A paragraph begun on the last line under a table that grows is most likely its next row
    // ("|"), which the rest of the line makes it: held back until more comes or the pause ends,
    // so that the table is not cut off for it.
    holding_ = stream_.appended() && all.size() >= 2 && stream_.lastMayJoinTheOneBefore()
        && std::holds_alternative<MarkdownBlock::Paragraph>(all.back().value)
        && std::holds_alternative<MarkdownBlock::Table>(all[all.size() - 2].value);
    if (holding_)
        pause_->start();
    const std::span<const MarkdownBlock> blocks(all.data(), all.size() - (holding_ ? 1 : 0));
    same = std::min(same, blocks.size());
    while (same < blocks.size() && same < shown_.size() && blocks[same] == shown_[same])
        ++same;
    if (same == blocks.size() && same == shown_.size())
        return;
    // A reply that grows takes the new lines of its last code block, rows of its last table or
    // words of its last paragraph in place.
    bool grew = false;
    // What followed the block that grows may have been taken back by it: a lone "|" under a
    // table reads as a paragraph until the rest of its row comes.
    if (stream_.appended() && same + 1 < shown_.size() && same < blocks.size() && !segments_.empty()
        && segments_.back().firstBlock > same) {
        if (paragraph_ && paragraph_->blockIndex > same)
            paragraph_.reset();
        removeFrom(same + 1);
        shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(same + 1), shown_.end());
    }
    if (stream_.appended() && same + 1 == shown_.size() && same < blocks.size() && grow(same, blocks[same])) {
        shown_[same] = blocks[same];
        ++same;
        grew = true;
    }
    if (!grew || same < blocks.size())
        endGrowth();
    removeFrom(same);
    shown_.erase(shown_.begin() + static_cast<std::ptrdiff_t>(std::min(same, shown_.size())), shown_.end());
    for (std::size_t index = same; index < blocks.size(); ++index) {
        shown_.push_back(blocks[index]);
        append(index);
    }
}

bool MarkdownView::grow(std::size_t blockIndex, const MarkdownBlock& block)
{
    if (std::holds_alternative<MarkdownBlock::Paragraph>(block.value))
        return growParagraph(blockIndex, block);
    if (segments_.empty() || segments_.back().firstBlock != blockIndex || !segments_.back().growing)
        return false;
    const Segment& segment = segments_.back();
    const MarkdownBlock& shown = shown_[blockIndex];
    if (const auto* code = std::get_if<MarkdownBlock::Code>(&block.value)) {
        const auto* before = std::get_if<MarkdownBlock::Code>(&shown.value);
        if (!before || before->language != code->language)
            return false;
        static_cast<CodeBlockView*>(segment.growing)->showCode(code->text);
        return true;
    }
    if (const auto* table = std::get_if<MarkdownBlock::Table>(&block.value)) {
        const auto* before = std::get_if<MarkdownBlock::Table>(&shown.value);
        if (!before || before->header != table->header || before->align != table->align)
            return false;
        auto* grid = static_cast<TableGrid*>(segment.growing);
        grid->showRows(table->rows, true);
        segment.widget->setFixedHeight(grid->height());
        pause_->start();
        return true;
    }
    return false;
}

// The paragraph takes its new words after the part of it that settled, and its settled lines
// are cut off, so that a long paragraph lays out only its last lines again.
bool MarkdownView::growParagraph(std::size_t blockIndex, const MarkdownBlock& block)
{
    const auto& text = std::get<MarkdownBlock::Paragraph>(block.value).text;
    const auto* before = std::get_if<MarkdownBlock::Paragraph>(&shown_[blockIndex].value);
    if (!before || segments_.empty() || !segments_.back().text || !text.starts_with(before->text))
        return false;
    Segment& segment = segments_.back();
    if (segment.firstBlock + segment.blockStarts.size() != blockIndex + 1)
        return false;
    DocumentView& view = *segment.text;
    const int textEnd = view.document()->characterCount() - 1;
    if (!paragraph_ || paragraph_->blockIndex != blockIndex) {
        paragraph_.emplace();
        paragraph_->blockIndex = blockIndex;
        paragraph_->unsettledLength = textEnd - view.document()->findBlockByNumber(segment.blockStarts.back()).position();
    }
    const QTextCharFormat body = textFormat(Theme::get().font(style_.fontSize));
    auto runs = runsOf(paragraph_->spans.extend(text), body);
    const Kept kept = keptOf(paragraph_->shown, runs);
    // Cut while the lines are still laid out as the last call left them, in the same edit as
    // the new words: the text is laid out once.
    view.beginAppending();
    view.cutSettledLines(textEnd - paragraph_->unsettledLength);
    view.removeLast(paragraph_->unsettledLength - kept.length);
    paragraph_->unsettledLength = kept.length;
    for (std::size_t index = kept.run; index < runs.size(); ++index) {
        const QString added = index == kept.run ? runs[index].text.mid(kept.offset) : runs[index].text;
        view.appendText(added, runs[index].format);
        paragraph_->unsettledLength += static_cast<int>(added.size());
    }
    view.endAppending();
    paragraph_->shown = std::move(runs);
    const int settled = shownLength(paragraph_->spans.settle());
    dropFront(paragraph_->shown, settled);
    paragraph_->unsettledLength -= settled;
    pause_->start();
    return true;
}

void MarkdownView::showHeldBlock()
{
    if (!holding_)
        return;
    holding_ = false;
    shown_.push_back(stream_.blocks().back());
    append(shown_.size() - 1);
}

void MarkdownView::endGrowth()
{
    pause_->stop();
    if (!segments_.empty() && segments_.back().growing
        && std::holds_alternative<MarkdownBlock::Table>(shown_[segments_.back().firstBlock].value)) {
        auto* grid = static_cast<TableGrid*>(segments_.back().growing);
        grid->settle();
        segments_.back().widget->setFixedHeight(grid->height());
    }
    if (!paragraph_)
        return;
    paragraph_.reset();
    if (!segments_.empty() && segments_.back().text)
        segments_.back().text->rejoinPieces();
}

void MarkdownView::removeFrom(std::size_t blockIndex)
{
    while (!segments_.empty() && segments_.back().firstBlock >= blockIndex) {
        delete segments_.back().widget;
        segments_.pop_back();
    }
    if (segments_.empty() || !segments_.back().text)
        return;
    Segment& last = segments_.back();
    std::size_t kept = blockIndex - last.firstBlock;
    if (kept < last.blockStarts.size()) {
        last.text->truncate(last.blockStarts[kept]);
        last.blockStarts.resize(kept);
    }
}

void MarkdownView::append(std::size_t blockIndex)
{
    const MarkdownBlock& block = shown_[blockIndex];
    if (isTextBlock(block)) {
        DocumentView& view = textSegment(blockIndex);
        Segment& segment = segments_.back();
        segment.blockStarts.push_back(view.blockCount());
        view.beginAppending();
        appendTextBlock(view, block, segment.blockStarts.size() == 1);
        view.endAppending();
        return;
    }
    QWidget* widget = nullptr;
    QWidget* growing = nullptr;
    if (const auto* code = std::get_if<MarkdownBlock::Code>(&block.value)) {
        if (codeBlock_)
            widget = codeBlock_(code->language, code->text);
        else
            widget = growing = new CodeBlockView(code->language, code->text, style_);
    } else if (const auto* table = std::get_if<MarkdownBlock::Table>(&block.value)) {
        growing = new TableGrid(*table, style_, [this](DocumentView& cell) {
            connect(&cell, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { openLink(url.toString()); });
        });
        widget = sidewaysScroller(growing);
    }
    widget->setParent(this);
    column_->insertWidget(column_->count() - 1, widget);
    segments_.push_back(Segment{widget, nullptr, growing, blockIndex, {}});
}

DocumentView& MarkdownView::textSegment(std::size_t blockIndex)
{
    if (!segments_.empty() && segments_.back().text)
        return *segments_.back().text;
    auto* view = new DocumentView(DocumentView::Wrap::ToWidth, this);
    view->setObjectName("replyText");
    view->setAccessibleName("Reply");
    connect(view, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { openLink(url.toString()); });
    column_->insertWidget(column_->count() - 1, view);
    segments_.push_back(Segment{view, view, nullptr, blockIndex, {}});
    return *view;
}

void MarkdownView::appendTextBlock(DocumentView& view, const MarkdownBlock& block, bool first)
{
    const qreal spacing = first ? 0 : style_.fontSize * 0.8;
    auto appendRuns = [&view](std::string_view text, const QTextCharFormat& base) {
        for (const auto& run : inlineRuns(text, base))
            view.appendText(run.text, run.format);
    };
    const QTextCharFormat body = textFormat(Theme::get().font(style_.fontSize));
    if (const auto* heading = std::get_if<MarkdownBlock::Heading>(&block.value)) {
        view.appendBlock(spacedBlock(spacing + (heading->level <= 2 ? 4 : 0), 0));
        qreal size = style_.fontSize + 2 * std::max(0, 4 - heading->level);
        appendRuns(heading->text, textFormat(Theme::get().font(size, QFont::DemiBold)));
    } else if (const auto* paragraph = std::get_if<MarkdownBlock::Paragraph>(&block.value)) {
        view.appendBlock(spacedBlock(spacing, style_.lineSpacing));
        appendRuns(paragraph->text, body);
    } else if (const auto* list = std::get_if<MarkdownBlock::List>(&block.value)) {
        QTextCharFormat marker = body;
        DocumentView::setInk(marker, style_.secondary);
        QFontMetricsF metrics(body.font());
        int digits = static_cast<int>(QString::number(list->start + static_cast<qint64>(list->items.size()) - 1).size()) + 1;
        qreal column = std::max<qreal>(list->ordered ? 18 : 10, metrics.horizontalAdvance(listMarker(*list, 0, digits)));
        for (std::size_t position = 0; position < list->items.size(); ++position) {
            QTextBlockFormat format = spacedBlock(position == 0 ? spacing : style_.fontSize * 0.35, style_.lineSpacing);
            format.setLeftMargin(listIndent + column + markerGap);
            format.setTextIndent(-(column + markerGap));
            format.setTabPositions({QTextOption::Tab(column + markerGap, QTextOption::LeftTab)});
            view.appendBlock(format);
            view.appendText(listMarker(*list, position, digits) + "\t", marker);
            appendRuns(list->items[position], body);
        }
    } else if (const auto* quote = std::get_if<MarkdownBlock::Quote>(&block.value)) {
        QTextBlockFormat format = spacedBlock(spacing, 0);
        format.setLeftMargin(13);
        DocumentView::setFill(format, style_.border, DocumentView::FillShape::Bar);
        view.appendBlock(format);
        QTextCharFormat quoted = body;
        DocumentView::setInk(quoted, style_.secondary);
        appendRuns(quote->text, quoted);
    } else if (std::holds_alternative<MarkdownBlock::Rule>(block.value)) {
        QTextBlockFormat format = spacedBlock(spacing + 4, 0);
        format.setBottomMargin(4);
        format.setLineHeight(1, QTextBlockFormat::FixedHeight);
        DocumentView::setFill(format, style_.border, DocumentView::FillShape::Line);
        view.appendBlock(format);
    }
}

void MarkdownView::openLink(const QString& target)
{
    std::string text = target.toStdString();
    if (!MarkdownInline::isClickableLink(text))
        return;
    try {
        browser_.open(text);
    } catch (const std::exception& error) {
        markdownLog().error(std::string("Could not open a link: ") + error.what());
    }
}

} // namespace Ambrel::UI
