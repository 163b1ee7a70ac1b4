/*
 * Paints the import list and turns input into `rowPressed`. The delegate keeps no row data: it
 * asks the model's roles for everything each time it measures or paints. Mouse, Space and the
 * accessibility callback all end in the same signal, and the view changes no tick itself. Two
 * pairs must stay in step: `sizeHint` with the lines `paintCandidate` draws, and the button as
 * painted with the button as clicked, which is why both use `toggleRect`.
 */
#include "Ambrel/UI/MainWindow/ClaudeImportListView.hpp"

#include "Ambrel/UI/Kit/ButtonRowsAccessible.hpp"
#include "Ambrel/UI/Kit/PaintedRowList.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/ClaudeImportListModel.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>

#include <algorithm>

namespace Ambrel::UI {

namespace {

constexpr int paddingX = 4;
constexpr int headerHeight = 30;
constexpr int boxSize = 16;
constexpr int boxGap = 10;
constexpr int symbolSize = 13;
constexpr int lineGap = 2;
constexpr int rowPaddingY = 5;

QFont titleFont() { return Theme::get().font(13.5, QFont::Medium); }
QFont promptFont() { return Theme::get().font(12); }
QFont detailFont() { return Theme::get().font(11.5); }
QFont toggleFont() { return Theme::get().font(12); }
QFont badgeFont() { return Theme::get().font(10.5, QFont::DemiBold); }

int lineHeight(const QFont& font) { return QFontMetrics(font).height(); }

// Where a header's button sits in its row: at the right, as wide as its title.
QRect toggleRect(const QRect& row, const QString& title)
{
    // The 16 leaves 8 on each side of the title. In a row 400 wide and 30 high at the origin, a
    // title 60 wide gives a button 76 wide and 24 high with its left edge at 399 - 4 - 76 = 319.
    const int width = QFontMetrics(toggleFont()).horizontalAdvance(title) + 16;
    return QRect(row.right() - paddingX - width, row.top() + 3, width, row.height() - 6);
}

class ImportRowDelegate : public QStyledItemDelegate {
public:
    // The heights are measured once: a long list asks for every row's.
    explicit ImportRowDelegate(QObject* parent)
        : QStyledItemDelegate(parent)
        , twoLines_(2 * rowPaddingY + lineHeight(titleFont()) + lineGap + lineHeight(detailFont()))
        , promptLine_(lineHeight(promptFont()) + lineGap)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The helpers change font, pen and brush, and the same painter goes on to other rows, so
        // its state is put back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            painter->fillRect(option.rect, Theme::get().color(Palette::selection));
        if (index.data(ClaudeImportListModel::IsFolderRole).toBool())
            paintHeader(*painter, option, index);
        else
            paintCandidate(*painter, option, index);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.data(ClaudeImportListModel::IsFolderRole).toBool())
            return {option.rect.width(), headerHeight};
        // Asks only whether there is a prompt, which spares building the text just to measure a
        // row.
        const bool prompt = index.data(ClaudeImportListModel::HasSecondLineRole).toBool();
        return {option.rect.width(), twoLines_ + (prompt ? promptLine_ : 0)};
    }

private:
    // The height of a candidate without a prompt; `promptLine_` is what a prompt adds. With line
    // heights of 18 for the title, 15 for the detail and 16 for the prompt, that is 10 + 18 + 2 +
    // 15 = 45, or 63 with a prompt.
    int twoLines_;
    int promptLine_;

    // Draws the text on one line, elided to the area's width, and returns the width it took.
    static int drawLine(QPainter& painter, const QRect& area, const QFont& font, const AdaptiveColor& ink, const QString& text)
    {
        // The font must be set first, since the painter's metrics, used for both the eliding and
        // the returned width, follow its current font.
        painter.setFont(font);
        painter.setPen(Theme::get().color(ink));
        const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, area.width());
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        return painter.fontMetrics().horizontalAdvance(shown);
    }

    // Narrows `content` from both ends: the symbol takes the left, the button the right, the name
    // what it needs and the path the rest. In a row 400 wide with the button at 319, the name may
    // use 23 to 313; a name 100 wide leaves the path 129 to 313.
    static void paintHeader(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        const auto& theme = Theme::get();
        QRect content = option.rect.adjusted(paddingX, 0, -paddingX, 0);
        painter.drawPixmap(content.left(), content.center().y() - symbolSize / 2,
            theme.symbol("folder", theme.color(Palette::ink), symbolSize));
        content.setLeft(content.left() + symbolSize + 6);
        const QString toggle = index.data(Qt::AccessibleTextRole).toString();
        // Measured from the full row, not from `content`, because the click test passes the full
        // row too.
        const QRect button = toggleRect(option.rect, toggle);
        content.setRight(button.left() - 6);
        const QString name = index.data().toString();
        content.setLeft(content.left() + drawLine(painter, content, theme.font(12.5, QFont::DemiBold), Palette::ink, name) + 6);
        // A name that fills its area pushes the left edge past the right one, and the path is then
        // dropped.
        if (content.width() > 0)
            drawLine(painter, content, theme.font(11), Palette::secondary,
                index.data(ClaudeImportListModel::SecondLineRole).toString());
        drawLine(painter, button.adjusted(8, 0, 0, 0), toggleFont(), Palette::accent, toggle);
    }

    static void paintCandidate(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        const QRect content = option.rect.adjusted(paddingX, rowPaddingY, -paddingX, -rowPaddingY);
        QStyleOptionButton box;
        box.rect = QRect(content.left(), content.top() + (lineHeight(titleFont()) - boxSize) / 2, boxSize, boxSize);
        box.state = QStyle::State_Enabled
            | (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        if (option.state & QStyle::State_HasFocus)
            box.state |= QStyle::State_HasFocus;
        const QWidget* widget = option.widget;
        // An option may come without a widget; the application's style then draws the box.
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, widget);

        // The height starts at zero and is set from each line's font just before that line is
        // drawn.
        QRect line(content.left() + boxSize + boxGap, content.top(), content.width() - boxSize - boxGap, 0);
        const QString title = index.data().toString();
        line.setHeight(lineHeight(titleFont()));
        const bool inUse = index.data(ClaudeImportListModel::InUseRole).toBool();
        // "In use": orange text on an orange capsule after the title.
        const QString word = QStringLiteral("In use");
        const QFontMetrics badgeMetrics(badgeFont(), painter.device());
        const QSize badge(badgeMetrics.horizontalAdvance(word) + 12, badgeMetrics.height() + 2);
        QRect titleArea = line;
        if (inUse)
            titleArea.setWidth(std::max(0, line.width() - badge.width() - 6));
        const int titleWidth = drawLine(painter, titleArea, titleFont(), Palette::ink, title);
        if (inUse) {
            // Starts from the width the title really took, so the badge follows a short title
            // closely.
            const QRectF capsule(line.left() + titleWidth + 6, line.center().y() - badge.height() / 2.0, badge.width(),
                badge.height());
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::get().color(Palette::orange, 0.2));
            painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            painter.setFont(badgeFont());
            painter.setPen(Theme::get().color(Palette::orange));
            painter.drawText(capsule, Qt::AlignCenter, word);
        }
        // Each step down is a line's height plus `lineGap`, the same sums that make up `twoLines_`
        // and `promptLine_`. Change one side and the other must follow.
        line.translate(0, line.height() + lineGap);
        const QVariant prompt = index.data(ClaudeImportListModel::SecondLineRole);
        // Without a prompt the detail line moves up into its place.
        if (prompt.isValid()) {
            line.setHeight(lineHeight(promptFont()));
            drawLine(painter, line, promptFont(), Palette::secondary, prompt.toString());
            line.translate(0, line.height() + lineGap);
        }
        line.setHeight(lineHeight(detailFont()));
        drawLine(painter, line, detailFont(), Palette::secondary, index.data(ClaudeImportListModel::DetailRole).toString());
    }
};

} // namespace

ClaudeImportListView::ClaudeImportListView(QWidget* parent)
    : QListView(parent)
{
    // A press from an assistive tool goes out as the same signal as a click.
    ButtonRowsAccessible::mark(*this, [this](int row) { emit rowPressed(row); });
    setObjectName(QStringLiteral("importList"));
    setAccessibleName(QStringLiteral("Claude Code sessions"));
    setItemDelegate(new ImportRowDelegate(this));
    setUpPaintedRowList(*this);
    // Headers and candidates with and without a first prompt differ in height.
    setUniformItemSizes(false);
    setViewportMargins(14, 4, 14, 4);
    viewport()->setAutoFillBackground(false);
}

void ClaudeImportListView::mouseReleaseEvent(QMouseEvent* event)
{
    // The target is worked out before the base class handles the release and the signal goes out
    // after it, so receivers run once the list has finished its own handling.
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    bool pressed = event->button() == Qt::LeftButton && index.isValid() && isEnabled();
    // A header is pressed only on its button; a candidate anywhere on its row.
    if (pressed && index.data(ClaudeImportListModel::IsFolderRole).toBool())
        pressed = toggleRect(visualRect(index), index.data(Qt::AccessibleTextRole).toString()).contains(at);
    QListView::mouseReleaseEvent(event);
    if (pressed)
        emit rowPressed(index.row());
}

void ClaudeImportListView::keyPressEvent(QKeyEvent* event)
{
    // Space on a current row is kept from the base class. On a header it counts as pressing the
    // button, with no position to test. Without a current row, Space goes on to the base class
    // like any other key.
    const QModelIndex index = currentIndex();
    if (event->key() != Qt::Key_Space || !index.isValid()) {
        QListView::keyPressEvent(event);
        return;
    }
    emit rowPressed(index.row());
}

} // namespace Ambrel::UI
