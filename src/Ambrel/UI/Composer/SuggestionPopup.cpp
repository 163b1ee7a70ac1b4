/*
 * Shows the composer's suggestions as a column of painted rows in a floating frame. The state owns
 * both the list and the selected index; the popup observes it, building new rows when the
 * suggestions change and moving only the highlight when the selection does. Input goes the other
 * way: hovering or clicking a row calls the state, and the row's look changes when the popup hears
 * back. The popup must not outlive the state, which it holds by reference along with its rows.
 */
#include "Ambrel/UI/Composer/SuggestionPopup.hpp"

#include "Ambrel/UI/Kit/FileTypeIcon.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/Kit/Palette.hpp"

#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Ambrel::UI {

namespace {

constexpr int popupPadding = 5;
constexpr int rowIconSize = 16;
constexpr int rowGap = 8;
constexpr int rowInsetX = 10;
constexpr int rowInsetY = 6;
constexpr qreal rowTitleSize = 13.5;
constexpr qreal rowDetailSize = 12;

} // namespace

// The index must be the row's place in the popup's list, since hovering reports it and the
// highlight is matched against it. The suggestion is copied, so the row doesn't depend on the
// state's list staying as it was.
SuggestionRow::SuggestionRow(ComposerState& state, int index, const ComposerSuggestion& suggestion)
    : state_(state)
    , index_(index)
    , suggestion_(suggestion)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The cleaned title and detail are kept as the button's text and accessible description, and
    // painting reads them back from there.
    setText(shownName(suggestion.title));
    setAccessibleName(text());
    if (suggestion.detail)
        setAccessibleDescription(shownName(*suggestion.detail));
    if (suggestion.url) {
        const QIcon icon = fileTypeIcon(*suggestion.url, suggestion.isDirectory);
        icon_ = icon.pixmap(rowIconSize, rowIconSize);
    } else {
        // The ink colour is fixed in this pixmap, whereas the text colours are looked up at each
        // paint.
        icon_ = Theme::get().symbol("command", Theme::get().color(Palette::ink), rowIconSize);
    }
    // Accepting rebuilds the list, which drops this row: let the click finish first.
    connect(
        this, &QAbstractButton::clicked, this,
        [&state = state_, suggestion = suggestion_] { state.acceptSuggestion(suggestion); }, Qt::QueuedConnection);
}

void SuggestionRow::setSelected(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

QSize SuggestionRow::sizeHint() const
{
    const QFontMetricsF title(Theme::get().font(rowTitleSize));
    // The taller of title and icon decides: with a title height of 16 or less, the row is 16 + 2 *
    // 6 = 28 px high and 440 - 2 * 5 = 430 px wide.
    const int content = int(std::ceil(std::max<qreal>(title.height(), rowIconSize)));
    return {SuggestionPopup::popupWidth - 2 * popupPadding, content + 2 * rowInsetY};
}

void SuggestionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, Theme::get().color(Palette::accent, 0.18));
    }
    int x = rowInsetX;
    painter.drawPixmap(QRect(x, (height() - rowIconSize) / 2, rowIconSize, rowIconSize), icon_);
    x += rowIconSize + rowGap;
    const QFont titleFont = Theme::get().font(rowTitleSize);
    const QFontMetricsF titleMetrics(titleFont);
    const int right = width() - rowInsetX;
    // In a 430 px row the title starts at 10 + 16 + 8 = 34 and must end by 420, so it is elided
    // beyond 386 px.
    const QString title = titleMetrics.elidedText(text(), Qt::ElideRight, right - x);
    painter.setFont(titleFont);
    painter.setPen(Theme::get().color(Palette::ink));
    painter.drawText(QRect(x, 0, right - x, height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    x += int(std::ceil(titleMetrics.horizontalAdvance(title))) + rowGap;
    // The detail gets only what the title leaves. A title filling its 386 px puts x at 428, past
    // 420, so no detail is drawn.
    if (!suggestion_.detail || x >= right)
        return;
    const QFont detailFont = Theme::get().font(rowDetailSize);
    const QString detail
        = QFontMetricsF(detailFont).elidedText(accessibleDescription(), Qt::ElideMiddle, right - x);
    painter.setFont(detailFont);
    painter.setPen(Theme::get().color(Palette::secondary));
    painter.drawText(QRect(x, 0, right - x, height()), Qt::AlignLeft | Qt::AlignVCenter, detail);
}

// Selects through the state instead of highlighting itself, so that mouse and keyboard share one
// selection.
void SuggestionRow::enterEvent(QEnterEvent*)
{
    if (state_.selectedSuggestion() != index_)
        state_.setSelectedSuggestion(index_);
}

SuggestionPopup::SuggestionPopup(ComposerState& state, QWidget* parent)
    : QFrame(parent)
    , state_(state)
    , column_(new QVBoxLayout(this))
{
    setAccessibleName(QStringLiteral("Suggestions"));
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(popupWidth);
    column_->setContentsMargins(popupPadding, popupPadding, popupPadding, popupPadding);
    column_->setSpacing(0);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 64));
    setGraphicsEffect(shadow);
    token_ = state_.observe([this](ComposerField field) {
        if (field == ComposerField::Suggestions)
            rebuild();
        else if (field == ComposerField::SelectedSuggestion)
            select();
    });
    // The state may already hold suggestions, and observing reports only later changes.
    rebuild();
}

SuggestionPopup::~SuggestionPopup()
{
    // The observer captures this popup, so it must be gone before the popup is.
    state_.forget(token_);
}

void SuggestionPopup::setAnchor(QWidget* anchor)
{
    anchor_ = anchor;
    place();
}

void SuggestionPopup::rebuild()
{
    // Deleting at once also takes the row out of the layout; a deferred delete would leave old
    // rows counted in the height below.
    for (auto* row : rows_)
        delete row;
    rows_.clear();
    int index = 0;
    for (const auto& suggestion : state_.suggestions()) {
        auto* row = new SuggestionRow(state_, index++, suggestion);
        column_->addWidget(row);
        // Now, not when the layout would show it later: the height below counts shown rows.
        row->show();
        rows_.push_back(row);
    }
    select();
    // Sized from the rows now, not when the layout next runs: the list shows at once.
    column_->invalidate();
    // Three rows of 28 px give 3 * 28 + 2 * 5 = 94 px. The height must be set before placing,
    // which measures upwards from the anchor.
    setFixedHeight(column_->sizeHint().height());
    place();
    setVisible(!rows_.empty());
    if (!rows_.empty())
        raise();
}

void SuggestionPopup::select()
{
    // An index that matches no row leaves them all without highlight.
    for (std::size_t index = 0; index < rows_.size(); ++index)
        rows_[index]->setSelected(static_cast<int>(index) == state_.selectedSuggestion());
}

void SuggestionPopup::place()
{
    if (!anchor_ || !parentWidget())
        return;
    const QPoint corner = anchor_->mapTo(parentWidget(), QPoint(0, 0));
    // An anchor at y 300 puts a 94 px popup at 200, leaving a 6 px gap. Near the parent's top the
    // position stops at 0, and the popup may then cover the anchor.
    move(corner.x(), std::max(0, corner.y() - height() - 6));
}

void SuggestionPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel inwards, the 1 px outline falls on whole pixels and isn't cut off at the
    // widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, Theme::get().color(Palette::background));
    painter.setPen(QPen(Theme::get().color(Palette::border), 1));
    painter.drawPath(shape);
}

} // namespace Ambrel::UI
