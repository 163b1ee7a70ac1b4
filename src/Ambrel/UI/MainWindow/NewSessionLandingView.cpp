/*
 * Builds a scrolling page once and from then on only rearranges its chips and recolours its
 * labels. The constructor stacks the header, the given content and the chips in one column and
 * hands the page to the scroll area. suggestions() fills chips_ and chipLayout_, which
 * arrangeChips() measures and turns on each resize. A clicked chip passes its prompt to the
 * callback, and the caller decides what happens to the draft.
 */
#include "Ambrel/UI/MainWindow/NewSessionLandingView.hpp"

#include "Ambrel/UI/Kit/AmbrelMark.hpp"
#include "Ambrel/UI/Kit/QuickStartTag.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

namespace Ambrel::UI {

namespace {

// suggestions() applies the padding and arrangeChips() adds up the same numbers, so both must use
// these constants or the fit test is off.
constexpr int chipSidePadding = 28;
constexpr int chipRowSpacing = 12;
constexpr int chipColumnSpacing = 10;

// The page behind the column, in the surface colour.
class LandingPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::get().color(Palette::surface));
    }
};

QLabel* text(const QString& value, qreal size, QFont::Weight weight, const AdaptiveColor& ink)
{
    auto* label = new QLabel(value);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::get().font(size, weight));
    auto tint = [label, ink] {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::get().color(ink));
        label->setPalette(palette);
    };
    tint();
    // The label is the connection's context, so the tint is no longer called once the label is
    // gone.
    QObject::connect(&Theme::get(), &Theme::appearanceChanged, label, tint);
    return label;
}

// A quick-start chip: the template's tag as a flat button.
QPushButton* chip(QuickStartPrompt prompt, const std::function<void(QuickStartPrompt)>& onSuggestion)
{
    auto* button = new QPushButton;
    // The qualified call is needed: the local variable title already hides the function of that
    // name in its own initializer.
    const QString title = QString::fromStdString(Ambrel::UI::title(prompt));
    button->setObjectName(QStringLiteral("quickStart-") + QString::fromStdString(rawValue(prompt)));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(title);
    button->setToolTip(QStringLiteral("Use ") + title
        + QStringLiteral(". Edit its instructions in Settings \u2192 Prompt Templates."));
    auto* tag = new QuickStartTag(prompt, false, button);
    // Clicks on the tag must reach the button beneath it.
    tag->setAttribute(Qt::WA_TransparentForMouseEvents);
    // No layout sizes the button to its tag. The fixed size also makes width() right before the
    // first layout, which arrangeChips() relies on.
    button->setFixedSize(tag->sizeHint());
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    QObject::connect(button, &QPushButton::clicked, button, [prompt, onSuggestion] { onSuggestion(prompt); });
    return button;
}

} // namespace

NewSessionLandingView::NewSessionLandingView(QWidget* content, std::function<void(QuickStartPrompt)> onSuggestion,
    QWidget* parent)
    : QScrollArea(parent)
    , page_(new LandingPage)
{
    setObjectName(QStringLiteral("newSessionLanding"));
    // What it holds takes the focus itself.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's size; without this the stretches below would have no spare
    // room to share out.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    column->setMaximumWidth(columnWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(28);
    stack->addWidget(header());
    stack->addWidget(content);
    stack->addWidget(suggestions(onSuggestion));

    // Centred across; between two stretches down, so that a short column sits in the middle.
    auto* across = new QHBoxLayout;
    // The column takes nearly all the width until its maximum stops it. On a 1020 px page it is
    // capped at 820, and the two stretches get 100 px each.
    across->addStretch(1);
    across->addWidget(column, 100);
    across->addStretch(1);
    auto* down = new QVBoxLayout(page_);
    down->setContentsMargins(0, 40, 0, 40);
    down->addStretch(1);
    down->addLayout(across);
    down->addStretch(1);
    setWidget(page_);
}

QWidget* NewSessionLandingView::header()
{
    auto* box = new QWidget;
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new AmbrelMark(72), 0, Qt::AlignHCenter);
    stack->addWidget(text(QStringLiteral("Ambrel"), 38, QFont::DemiBold, Palette::ink));
    stack->addWidget(text(QStringLiteral("Think. Build. Get it done."), 15, QFont::Normal, Palette::secondary));
    return box;
}

QWidget* NewSessionLandingView::suggestions(const std::function<void(QuickStartPrompt)>& onSuggestion)
{
    chipBox_ = new QWidget;
    chipBox_->setObjectName(QStringLiteral("quickStartChips"));
    chipLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, chipBox_);
    chipLayout_->setContentsMargins(chipSidePadding, 0, chipSidePadding, 0);
    chipLayout_->setSpacing(chipRowSpacing);
    chipLayout_->setAlignment(Qt::AlignCenter);
    // chips_ keeps the order shown on screen, and the new-session screen builds its tab order from
    // it.
    for (QuickStartPrompt prompt : allQuickStartPrompts) {
        auto* button = chip(prompt, onSuggestion);
        chips_.push_back(button);
        chipLayout_->addWidget(button, 0, Qt::AlignCenter);
    }
    return chipBox_;
}

void NewSessionLandingView::resizeEvent(QResizeEvent* event)
{
    // The base class goes first, as it updates the scroll bars, which can change the viewport
    // width read next.
    QScrollArea::resizeEvent(event);
    arrangeChips();
}

void NewSessionLandingView::arrangeChips()
{
    // The width the chips need in one row: both side paddings, the gaps between chips and the
    // chips themselves. Four chips of 150 px need 56 + 36 + 600 = 692, so they stand in a row in
    // an 800 px viewport and in a column in a 600 px one.
    int rowWidth = 2 * chipSidePadding + chipRowSpacing * (int(chips_.size()) - 1);
    for (auto* button : chips_)
        rowWidth += button->width();
    const int available = std::min(viewport()->width(), columnWidth);
    const bool row = rowWidth <= available;
    chipLayout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    chipLayout_->setSpacing(row ? chipRowSpacing : chipColumnSpacing);
}

} // namespace Ambrel::UI
