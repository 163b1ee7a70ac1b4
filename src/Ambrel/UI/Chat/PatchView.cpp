/*
 * Builds one file's diff as a column of header, rows and an optional truncation notice, under an
 * overlay that rounds the corners. The constructor puts a blank widget of estimated height where
 * the rows belong, and fillRows, run from there for Rows::Now or later by the owner, swaps it for
 * a DocumentView. The estimate and the rows split the patch with the same PatchLines::of, so both
 * count the same lines. The overlay sits outside the layout, so resizeEvent sizes it, and it is
 * raised again whenever the rows arrive.
 */
#include "Ambrel/UI/Chat/PatchView.hpp"

#include "Ambrel/UI/Kit/DocumentView.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Chat/PatchLines.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr qreal cornerRadius = 8;
constexpr qreal rowFontSize = 12;

QFont rowFont()
{
    QFont font = Theme::get().mono();
    // Keeps the rows in proportion to the theme's mono font: 12 / 12.5 is 0.96, so a 12.5 point
    // font gives 12 points and a 25 point one gives 24.
    font.setPointSizeF(font.pointSizeF() * rowFontSize / 12.5);
    return font;
}

QLabel* patchLabel(const QString& text, const QFont& font, const char* name)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setObjectName(name);
    return label;
}

// The palette stores the colour resolved for the current appearance, so callers have to set it
// again when the appearance changes.
void setTextColor(QWidget& widget, const AdaptiveColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, Theme::get().color(color));
    widget.setPalette(palette);
}

// The path on one line, cut in the middle to the width it gets.
class PathLabel : public QLabel {
public:
    explicit PathLabel(QString path)
        : path_(std::move(path))
    {
        setObjectName("patchPath");
        setTextFormat(Qt::PlainText);
        setPlainToolTip(*this, path_);
        setAccessibleName(path_);
        setMinimumWidth(0);
        // With the Ignored policy the path's length puts no demand on the layout; the label takes
        // the width left over and cuts its text to it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(path_);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Cut from path_ rather than from the text showing, so that a wider label gets back the
        // characters a narrow one dropped.
        setText(QFontMetrics(font()).elidedText(path_, Qt::ElideMiddle, width()));
    }

private:
    QString path_;
};

// Drawn over the view: the backdrop outside the rounded outline, so that the square corners of
// the header and of filled rows do not show, and the outline itself.
class RoundedCorners : public QWidget {
public:
    explicit RoundedCorners(QWidget* parent)
        : QWidget(parent)
    {
        // The overlay covers the whole view, so clicks and text selection must pass through it to
        // the rows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on its path, so the half pixel inset keeps the line on whole
        // pixels inside the widget: at 100 px wide the path runs from 0.5 to 99.5 and the ink from
        // 0 to 100.
        QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath outside;
        outside.addRect(rect());
        QPainterPath inside;
        inside.addRoundedRect(box, cornerRadius, cornerRadius);
        painter.fillPath(outside.subtracted(inside), Theme::get().color(Palette::background));
        painter.setPen(QPen(Theme::get().color(Palette::border), 1));
        painter.drawPath(inside);
    }
};

} // namespace

PatchView::PatchView(const AmbrelProtocol::FileDiff& diff, Rows rows, QWidget* parent)
    : QWidget(parent)
    , diff_(diff)
{
    setObjectName("patchView");
    setAccessibleName(shownName(diff.path));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName("patchHeader");
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 6, 10, 6);
    QFont pathFont = Theme::get().mono();
    pathFont.setWeight(QFont::DemiBold);
    auto* path = new PathLabel(shownName(diff.path));
    path->setFont(pathFont);
    headerRow->addWidget(path, 1);
    auto* additions = patchLabel("+" + QString::number(diff.additions), Theme::get().mono(), "patchAdditions");
    auto* deletions = patchLabel(QString(QChar(0x2212)) + QString::number(diff.deletions), Theme::get().mono(), "patchDeletions");
    headerRow->addWidget(additions);
    headerRow->addWidget(deletions);
    column->addWidget(header);

    placeholder_ = new QWidget;
    placeholder_->setFixedHeight(estimatedRowsHeight());
    column->addWidget(placeholder_);

    if (diff.truncated) {
        auto* notice = patchLabel("The diff is too long and was truncated", Theme::get().monoSmall(), "patchTruncated");
        notice->setContentsMargins(8, 8, 8, 8);
        column->addWidget(notice);
    }
    // A child of the view but in no layout, so the column neither reserves room for it nor moves
    // it.
    corners_ = new RoundedCorners(this);

    // Runs once now and again on each appearance change. The captured widgets are descendants of
    // the view and the connection ends with it, so the pointers stay valid; the notice is looked
    // up by name because it exists only for a truncated diff.
    auto look = [this, header, additions, deletions] {
        setTextColor(*additions, Palette::success);
        setTextColor(*deletions, Palette::danger);
        if (auto* notice = findChild<QLabel*>("patchTruncated"))
            setTextColor(*notice, Palette::secondary);
        header->setAutoFillBackground(true);
        QPalette palette = header->palette();
        palette.setColor(QPalette::Window, Theme::get().color(Palette::surface));
        header->setPalette(palette);
    };
    look();
    connect(&Theme::get(), &Theme::appearanceChanged, this, look);
    if (rows == Rows::Now)
        fillRows();
}

int PatchView::estimatedRowsHeight() const
{
    // Counts one text line per patch line: 40 lines at a spacing of 15 px hold 600 px. The real
    // rows wrap to the width, so long lines can make them taller than this.
    std::size_t count = PatchLines::of(diff_.patch).size();
    return static_cast<int>(count) * QFontMetrics(rowFont()).lineSpacing();
}

void PatchView::fillRows()
{
    // A second call must stop here, since the placeholder it would replace is already gone.
    if (rows_)
        return;
    rows_ = new DocumentView(DocumentView::Wrap::ToWidth);
    rows_->setObjectName("patchRows");
    rows_->setAccessibleName("Patch of " + shownName(diff_.path));
    QTextCharFormat plain;
    plain.setFont(rowFont());
    QTextCharFormat hunk = plain;
    DocumentView::setInk(hunk, Palette::accent);
    // Laid out once, at the width the view already has, rather than at a guess first.
    if (testAttribute(Qt::WA_Resized))
        rows_->heightForWidth(width());
    rows_->beginAppending();
    for (std::string_view line : PatchLines::of(diff_.patch)) {
        QTextBlockFormat row;
        row.setLeftMargin(10);
        row.setRightMargin(10);
        PatchLineKind kind = PatchLines::kind(line);
        if (kind == PatchLineKind::Addition)
            DocumentView::setFill(row, Palette::successBackground);
        else if (kind == PatchLineKind::Deletion)
            DocumentView::setFill(row, Palette::dangerBackground);
        rows_->appendBlock(row);
        // An empty line is stored as one space, so its block still has text in the row font. The
        // size is passed along because a string_view need not end in a null.
        QString text = line.empty() ? QStringLiteral(" ") : QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        rows_->appendText(text, kind == PatchLineKind::HunkHeader ? hunk : plain);
    }
    rows_->endAppending();
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->replaceWidget(placeholder_, rows_);
    // replaceWidget only takes the placeholder out of the layout; it would otherwise live on as a
    // child of the view.
    delete placeholder_;
    placeholder_ = nullptr;
    rows_->show();
    // The rows are a newer child and so stack above the overlay until it is raised again.
    corners_->raise();
}

void PatchView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    corners_->setGeometry(rect());
    corners_->raise();
}

} // namespace Ambrel::UI
