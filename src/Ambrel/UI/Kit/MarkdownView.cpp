#include "Ambrel/UI/Kit/MarkdownView.hpp"

#include "Ambrel/UI/Kit/Clipboard.hpp"
#include "Ambrel/UI/Kit/DocumentView.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Kit/MarkdownInline.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"
#include "Platform/BrowserOpener.hpp"
#include "Platform/Logger.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextOption>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <system_error>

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
// and scrolls sideways.
class CodeBlockView : public QWidget {
public:
    CodeBlockView(const std::optional<std::string>& language, const std::string& code, const MarkdownView::Style& style)
        : style_(style)
        , code_(qText(code))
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

        auto* content = new QWidget;
        auto* padding = new QVBoxLayout(content);
        padding->setContentsMargins(12, 6, 12, 12);
        auto* text = new DocumentView(DocumentView::Wrap::None);
        text->setObjectName("codeText");
        text->setAccessibleName("Code");
        text->appendBlock(spacedBlock(0, 2));
        text->appendText(code_.isEmpty() ? QStringLiteral(" ") : qText(boundedBody(code)),
            textFormat(monoAt(style.codeFontSize)));
        padding->addWidget(text);
        content->adjustSize();
        column->addWidget(sidewaysScroller(content));
        refreshLook();
        connect(&Theme::get(), &Theme::appearanceChanged, this, [this] { refreshLook(); });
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
        Clipboard::copy(code_);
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
    QString code_;
    QLabel* language_ = nullptr;
    QToolButton* copy_ = nullptr;
    bool copied_ = false;
};

// A pipe table: the header row on the surface, a divider above each body row, the whole in a
// rounded outline. Cells wrap between 60 and 420 wide.
class TableGrid : public QWidget {
public:
    TableGrid(const MarkdownBlock::Table& table, const MarkdownView::Style& style,
        const std::function<void(DocumentView&)>& connectLinks)
        : style_(style)
    {
        setObjectName("tableGrid");
        std::vector<std::vector<DocumentView*>> cells;
        auto addRow = [&](const std::vector<std::string>& texts, QFont::Weight weight) {
            auto& row = cells.emplace_back();
            for (const auto& text : texts) {
                auto* cell = new DocumentView(DocumentView::Wrap::ToWidth, this);
                cell->setObjectName("tableCell");
                cell->appendBlock(spacedBlock(0, 2));
                for (const auto& run : MarkdownView::inlineRuns(text, textFormat(Theme::get().font(style.fontSize - 1, weight))))
                    cell->appendText(run.text, run.format);
                connectLinks(*cell);
                row.push_back(cell);
            }
        };
        addRow(table.header, QFont::DemiBold);
        for (const auto& row : table.rows)
            addRow(row, QFont::Normal);
        layOut(cells);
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
        painter.fillRect(QRectF(0, 0, width(), rowTops_.at(1)), Theme::get().color(style_.surface));
        for (std::size_t row = 1; row + 1 < rowTops_.size(); ++row)
            painter.fillRect(QRectF(0, rowTops_[row], width(), 1), Theme::get().color(style_.border));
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

    void layOut(const std::vector<std::vector<DocumentView*>>& cells)
    {
        std::vector<int> widths(cells.front().size(), minimumCell);
        for (const auto& row : cells)
            for (std::size_t column = 0; column < row.size(); ++column)
                widths[column] = std::max(widths[column], std::clamp(row[column]->idealWidth() + 1, minimumCell, maximumCell));
        // The grid is padded by one on every side; a divider line lies between body rows.
        int y = 1;
        rowTops_.push_back(y);
        for (std::size_t rowIndex = 0; rowIndex < cells.size(); ++rowIndex) {
            const auto& row = cells[rowIndex];
            int height = 0;
            for (std::size_t column = 0; column < row.size(); ++column) {
                height = std::max(height, row[column]->heightForWidth(widths[column]));
            }
            int x = 1;
            for (std::size_t column = 0; column < row.size(); ++column) {
                row[column]->setGeometry(x + cellPaddingX, y + cellPaddingY, widths[column], height);
                x += widths[column] + 2 * cellPaddingX;
            }
            y += height + 2 * cellPaddingY + (rowIndex + 1 < cells.size() ? 1 : 0);
            rowTops_.push_back(rowIndex + 1 < cells.size() ? y - 1 : y);
        }
        int width = 1;
        for (int column : widths)
            width += column + 2 * cellPaddingX;
        setFixedSize(width + 1, y + 1);
    }

    MarkdownView::Style style_;
    std::vector<int> rowTops_;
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
}

std::vector<MarkdownView::Run> MarkdownView::inlineRuns(std::string_view text, const QTextCharFormat& base)
{
    std::vector<Run> runs;
    for (const auto& span : MarkdownInline::spans(text)) {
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
        runs.push_back({qText(boundedBody(span.text)), format});
    }
    return runs;
}

void MarkdownView::setText(std::string_view markdown)
{
    auto blocks = MarkdownBlock::parse(markdown);
    std::size_t same = 0;
    while (same < blocks.size() && same < blocks_.size() && blocks[same] == blocks_[same])
        ++same;
    if (same == blocks.size() && same == blocks_.size())
        return;
    removeFrom(same);
    blocks_ = std::move(blocks);
    for (std::size_t index = same; index < blocks_.size(); ++index)
        append(index);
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
    const MarkdownBlock& block = blocks_[blockIndex];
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
    if (const auto* code = std::get_if<MarkdownBlock::Code>(&block.value))
        widget = codeBlock_ ? codeBlock_(code->language, code->text) : new CodeBlockView(code->language, code->text, style_);
    else if (const auto* table = std::get_if<MarkdownBlock::Table>(&block.value))
        widget = sidewaysScroller(new TableGrid(*table, style_, [this](DocumentView& cell) {
            connect(&cell, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { openLink(url.toString()); });
        }));
    widget->setParent(this);
    column_->insertWidget(column_->count() - 1, widget);
    segments_.push_back(Segment{widget, nullptr, blockIndex, {}});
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
    segments_.push_back(Segment{view, view, blockIndex, {}});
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
    } catch (const std::system_error& error) {
        markdownLog().error(std::string("Could not open a link: ") + error.what());
    }
}

} // namespace Ambrel::UI
