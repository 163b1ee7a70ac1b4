/*
 * Lays out and paints the welcome's fixed dark column. The constructor fills stack_ from top to
 * bottom with the brand row, headline, introduction, features and closing line, while the panel
 * itself only paints the background and sizes the stack. No layout holds stack_, so resizeEvent
 * alone gives it its geometry. Text colours are set once through the palette or painted directly
 * in white, and do not follow the theme's appearance.
 */
#include "Ambrel/UI/MenuBar/BrandPanel.hpp"

#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace Ambrel::UI {

namespace {

const QColor panelColor(25, 25, 25);
constexpr int sideSpace = 44;
constexpr qreal worksWithPoints = 12;
constexpr qreal smallestWorksWithScale = 0.8;

QColor white(qreal opacity)
{
    QColor color(Qt::white);
    color.setAlphaF(opacity);
    return color;
}

// The panel draws the same in either appearance, so its inks are fixed.
void setWhite(QWidget& widget, qreal opacity = 1)
{
    QPalette palette = widget.palette();
    // All three groups are set, or the text would take another colour when the window loses the
    // focus or the widget is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, white(opacity));
        palette.setColor(group, QPalette::Text, white(opacity));
    }
    widget.setPalette(palette);
}

// The headline's two lines each on a line of their own: at `points` where they fit the width,
// smaller where the desktop's font runs wider than that.
QFont fittingFont(const QString& lines, qreal points, QFont::Weight weight, int width)
{
    const auto widest = [&lines](const QFont& font) {
        int widest = 0;
        for (const QString& line : lines.split(QLatin1Char('\n')))
            widest = std::max(widest, QFontMetrics(font).horizontalAdvance(line));
        return widest;
    };
    QFont font = Theme::get().font(points, weight);
    // Goes down in half points, 32 to 31.5 and so on, and asks the theme for a new font at each
    // size because widths need not scale evenly. The lower bound of one point ends the loop even
    // for a width nothing fits, in which case the lines stay too wide.
    while (widest(font) > width && points > 1) {
        points -= 0.5;
        font = Theme::get().font(points, weight);
    }
    return font;
}

// `Label` is QLabel for text on one line or WrapLabel for text that may wrap. The label is made
// without a parent, so the caller must put it in a layout that adopts it. Plain text keeps any
// markup characters literal.
template <typename Label>
Label* whiteText(const QString& text, qreal points, QFont::Weight weight = QFont::Normal, qreal opacity = 1)
{
    auto* label = new Label(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::get().font(points, weight));
    setWhite(*label, opacity);
    return label;
}

// One line that shrinks to 80 % of its size to fit, and is cut with an ellipsis below that.
class ShrinkingLine : public QWidget {
public:
    ShrinkingLine(const QString& text, qreal points, qreal opacity)
        : text_(text)
        , points_(points)
        , opacity_(opacity)
    {
        // The accessible name holds the whole text, so it stays complete when the painted line is
        // cut.
        setAccessibleName(text);
        // A line to read, not a filler: it names the agents the program works with.
        markReadAsOne(this);
        // Ignored lets the layout make the line narrower than its text; otherwise the size hint
        // would claim the full width and leave nothing to shrink. The height comes from the
        // unscaled font, so shrinking does not move the rows above.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(QFontMetrics(Theme::get().font(points)).height());
    }

    QSize sizeHint() const override
    {
        return {QFontMetrics(Theme::get().font(points_)).horizontalAdvance(text_), height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QFont font = Theme::get().font(points_);
        const int full = QFontMetrics(font).horizontalAdvance(text_);
        // With 372 pixels to fill, a text 400 wide gets a scale of 0.93 and fits. One 500 wide
        // would need 0.744, is held at 0.8 and still measures about 400, so the elision below cuts
        // it.
        const qreal scale = full <= width() ? 1 : std::max(smallestWorksWithScale, qreal(width()) / full);
        font.setPointSizeF(font.pointSizeF() * scale);
        painter.setFont(font);
        painter.setPen(white(opacity_));
        const QString shown = QFontMetrics(font).elidedText(text_, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

private:
    QString text_;
    qreal points_;
    qreal opacity_;
};

// The feature's symbol on a faint tile.
class FeatureTile : public QWidget {
public:
    explicit FeatureTile(std::string symbol)
        : symbol_(std::move(symbol))
    {
        setFixedSize(36, 36);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        // Half a pixel of inset puts the one-pixel outline fully inside the tile.
        tile.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(tile, white(0.1));
        painter.setPen(QPen(white(0.12), 1));
        painter.drawPath(tile);
        const int side = 16;
        // Centres the symbol: (36 - 16) / 2 leaves 10 pixels on each side.
        painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side),
            Theme::get().symbol(symbol_, Qt::white, side));
    }

private:
    std::string symbol_;
};

struct FeatureText {
    const char* symbol;
    const char* title;
    const char* detail;
};

// Symbol, title and detail of each feature, in the order shown. The texts hold characters beyond
// ASCII, such as the dash, so they must be read as UTF-8 when turned into a QString.
constexpr std::array<FeatureText, 3> features{{
    {"checkmark.shield", "You approve the key steps",
        "Commands and file edits wait for your OK — one tap on your phone or watch."},
    {"iphone.gen3.radiowaves.left.and.right", "Keep up away from your desk",
        "Follow the conversation and every change live; reply or stop anytime."},
    {"display", "See and control your Mac", "Watch any window and use your phone as a trackpad and keyboard."},
}};

QWidget* brandRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* mark = new AmbrelMark(52);
    auto* shadow = new QGraphicsDropShadowEffect(mark);
    shadow->setColor(QColor(0, 0, 0, 89));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    // The mark takes ownership of the effect, and a widget holds only one effect at a time.
    mark->setGraphicsEffect(shadow);
    layout->addWidget(mark);
    layout->addWidget(whiteText<QLabel>(QStringLiteral("Ambrel"), 20, QFont::DemiBold));
    layout->addStretch();
    return row;
}

} // namespace

Feature::Feature(std::string symbol, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* tile = new FeatureTile(std::move(symbol));
    row->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(whiteText<WrapLabel>(title, 14.5, QFont::DemiBold));
    texts->addWidget(whiteText<WrapLabel>(detail, 13, QFont::Normal, 0.62));
    // The stretch gives the texts the width left beside the tile, where they wrap.
    row->addLayout(texts, 1);
}

BrandPanel::BrandPanel(QWidget* parent)
    : QWidget(parent)
    , stack_(new QWidget(this))
{
    setObjectName(QStringLiteral("brandPanel"));
    setFixedWidth(panelWidth);
    stack_->setObjectName(QStringLiteral("brandStack"));
    auto* column = new QVBoxLayout(stack_);
    column->setContentsMargins(sideSpace, 0, sideSpace, 30);
    column->setSpacing(0);
    // This spacer and the one near the end are at least 64 and 48 high and both expand, so spare
    // height in a tall window goes above and below the content, not between its parts.
    column->addSpacerItem(new QSpacerItem(0, 64, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    column->addWidget(brandRow());
    column->addSpacing(36);
    const QString headline = QStringLiteral("Your Mac's coding agents,\nnow wherever you are.");
    auto* headlineText = whiteText<WrapLabel>(headline, 32, QFont::Bold);
    headlineText->setObjectName(QStringLiteral("brandHeadline"));
    // Replaces the font whiteText set with one that fits the space between the side margins, 460 -
    // 2 × 44 = 372, so that neither headline line wraps again.
    headlineText->setFont(fittingFont(headline, 32, QFont::Bold, panelWidth - 2 * sideSpace));
    column->addWidget(headlineText);
    column->addSpacing(14);
    column->addWidget(whiteText<WrapLabel>(QStringLiteral("Hand a task to the coding agent on your Mac and walk away. "
                                                          "Progress, questions and changes come to your iPhone."),
        15, QFont::Normal, 0.68));
    column->addSpacing(40);
    for (std::size_t index = 0; index < features.size(); ++index) {
        // The gap goes between features only; the spacing around the group is set separately.
        if (index > 0)
            column->addSpacing(22);
        const auto& feature = features[index];
        column->addWidget(new Feature(feature.symbol, QString::fromUtf8(feature.title), QString::fromUtf8(feature.detail)));
    }
    column->addSpacerItem(new QSpacerItem(0, 48, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    column->addWidget(new ShrinkingLine(
        QStringLiteral("Works with Claude Code · Codex · Cursor · Gemini CLI · OpenCode"), worksWithPoints, 0.5));
}

void BrandPanel::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), panelColor);
}

// The stack hangs from the top-left corner at its own height at least: a short window cuts it
// at the bottom rather than squeezing its wrapped lines.
void BrandPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The height the wrapped lines need at this width, margins included. If that is 700 and the
    // window is 600 high, the stack is 700 high and its last 100 pixels are cut off; in a window
    // 900 high it fills all 900.
    const int natural = stack_->layout()->totalHeightForWidth(width());
    stack_->setGeometry(0, 0, width(), std::max(height(), natural));
}

} // namespace Ambrel::UI
