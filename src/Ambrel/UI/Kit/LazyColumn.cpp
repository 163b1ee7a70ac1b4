#include "Ambrel/UI/Kit/LazyColumn.hpp"

#include "Ambrel/UI/Kit/FlatScrollBar.hpp"

#include <QEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace Ambrel::UI {

namespace {

// Measuring may build rows that move the anchor and bring further rows into range; a few
// passes settle it.
constexpr int layoutPasses = 4;
constexpr int scrollStep = 20;
// Rows sit on a tall canvas that moves as a whole, so a scroll step moves only the canvas. A
// height corrected above the visible rows moves the rows above them instead of those in view;
// all rows are placed again only when the built ones would leave the canvas.
constexpr int canvasHeight = 1 << 20;

} // namespace

LazyColumn::LazyColumn(Make make, Update update, QWidget* parent)
    : QAbstractScrollArea(parent)
    , make_(std::move(make))
    , update_(std::move(update))
    , canvas_(new QWidget(viewport()))
{
    setObjectName(QStringLiteral("lazyColumn"));
    setFrameShape(QFrame::NoFrame);
    // Tab goes to the controls in the rows; a click still lets the keys scroll the column.
    setFocusPolicy(Qt::ClickFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new FlatScrollBar);
    verticalScrollBar()->setSingleStep(scrollStep);
    canvas_->setObjectName(QStringLiteral("lazyColumnCanvas"));
    // An opaque canvas lets Qt move it by copying what is already drawn, so a scroll step
    // paints only the strip it uncovers.
    canvas_->setAutoFillBackground(true);
    canvas_->installEventFilter(this);
}

void LazyColumn::setSpacing(int spacing) { spacing_ = spacing; }
void LazyColumn::setPadding(int padding) { padding_ = padding; }
void LazyColumn::setMaxContentWidth(int width) { maxContentWidth_ = width; }

void LazyColumn::setRows(std::vector<Row> rows)
{
    const Anchor anchor = topAnchor();
    std::unordered_map<std::string, std::pair<QWidget*, std::int64_t>> kept;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (slots_[index].widget)
            kept.emplace(rows_[index].id, std::pair{slots_[index].widget, rows_[index].rev});
    }
    rows_ = std::move(rows);
    slots_.assign(rows_.size(), Slot{});
    const int width = contentWidth();
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const auto& row = rows_[index];
        auto& slot = slots_[index];
        // A row measured before, at another revision or width, is likelier near its old height
        // than near the estimate; a growing reply then moves nothing above it.
        auto found = measured_.find(row.id);
        slot.height = found != measured_.end() ? found->second.height : row.estimate;
        auto keep = kept.find(row.id);
        if (keep == kept.end())
            continue;
        slot.widget = keep->second.first;
        slot.placed = true;
        if (keep->second.second != row.rev)
            update_(slot.widget, index);
        else
            slot.measuredWidth = width;
        kept.erase(keep);
    }
    for (auto& [id, widget] : kept)
        retire(widget.first);
    relayout(anchor);
}

// The row may be inside the event that led here, so it goes only once control is back in the
// event loop; it leaves the column at once, which would otherwise walk it on every move.
void LazyColumn::retire(QWidget* row)
{
    row->removeEventFilter(this);
    unsettled_.erase(row);
    row->hide();
    row->setParent(nullptr);
    row->deleteLater();
}

void LazyColumn::scrollToEnd()
{
    pinnedToEnd_ = true;
    relayout(topAnchor());
}

QWidget* LazyColumn::widgetFor(const std::string& id) const
{
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (rows_[index].id == id)
            return slots_[index].widget;
    }
    return nullptr;
}

std::size_t LazyColumn::builtCount() const
{
    return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.widget; }));
}

int LazyColumn::contentWidth() const
{
    return std::max(1, std::min(viewport()->width() - 2 * padding_, maxContentWidth_));
}

int LazyColumn::heightOf(QWidget& widget) const
{
    const int width = contentWidth();
    const int height = widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
    return std::max({height, widget.minimumSizeHint().height(), widget.minimumHeight(), 0});
}

LazyColumn::Anchor LazyColumn::topAnchor() const
{
    const int top = verticalScrollBar()->value();
    for (std::size_t index = 0; index < rows_.size() && index < tops_.size(); ++index) {
        if (tops_[index] + slots_[index].height > top)
            return {rows_[index].id, tops_[index] - top};
    }
    return {};
}

std::pair<int, int> LazyColumn::wantedRange() const
{
    const int top = verticalScrollBar()->value();
    const int height = viewport()->height();
    return {top - height, top + 2 * height};
}

void LazyColumn::computeTops()
{
    tops_.resize(rows_.size());
    int y = padding_;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        tops_[index] = y;
        y += slots_[index].height + (index + 1 < rows_.size() ? spacing_ : 0);
    }
    totalHeight_ = y + padding_;
}

bool LazyColumn::buildAndMeasure(int width)
{
    auto [from, to] = wantedRange();
    bool changed = false;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const int top = tops_[index];
        const int bottom = top + slots_[index].height;
        if (bottom < from || top > to)
            continue;
        auto& slot = slots_[index];
        if (!slot.widget) {
            slot.widget = make_(index);
            ++rowsMade_;
            slot.widget->setParent(canvas_);
            slot.widget->installEventFilter(this);
            slot.widget->show();
        }
        if (slot.measuredWidth == width && !unsettled_.contains(slot.widget))
            continue;
        changed |= measure(index, width);
    }
    return changed;
}

bool LazyColumn::measure(std::size_t index, int width)
{
    auto& slot = slots_[index];
    const int height = heightOf(*slot.widget);
    slot.measuredWidth = width;
    unsettled_.erase(slot.widget);
    measured_[rows_[index].id] = Measured{rows_[index].rev, width, height};
    if (height == slot.height)
        return false;
    slot.height = height;
    return true;
}

// Only the rows whose layout was redone are measured again, and the column is laid out again
// only when one of them changed its height: showing a row alone changes nothing.
void LazyColumn::remeasureUnsettled()
{
    const Anchor anchor = topAnchor();
    const int width = contentWidth();
    bool changed = false;
    for (std::size_t index = 0; index < slots_.size(); ++index) {
        const auto& slot = slots_[index];
        if (slot.widget && unsettled_.contains(slot.widget))
            changed |= measure(index, width);
    }
    if (changed)
        relayout(anchor);
}

void LazyColumn::dropFarRows(int from, int to)
{
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        auto& slot = slots_[index];
        if (!slot.widget)
            continue;
        const int top = tops_[index];
        if (top + slot.height >= from && top <= to)
            continue;
        retire(slot.widget);
        slot.widget = nullptr;
    }
}

void LazyColumn::placeCanvas()
{
    const int top = verticalScrollBar()->value();
    int first = -1;
    int last = -1;
    bool kept = false;
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const auto& slot = slots_[index];
        if (!slot.widget)
            continue;
        if (first < 0)
            first = static_cast<int>(index);
        last = static_cast<int>(index);
        // The first visible row placed before stays where it is on the canvas.
        if (!kept && slot.placed && tops_[index] + slot.height > top) {
            canvasTop_ = tops_[index] - slot.widget->y();
            kept = true;
        }
    }
    if (first < 0)
        return;
    const int from = tops_[first] - canvasTop_;
    const int to = tops_[last] + slots_[last].height - canvasTop_;
    if (from < 0 || to > canvasHeight)
        canvasTop_ = tops_[first] - std::max(0, (canvasHeight - (to - from)) / 2);
}

void LazyColumn::placeWidgets(int width)
{
    placeCanvas();
    const int x = std::max(0, (viewport()->width() - width) / 2);
    canvas_->setGeometry(0, canvasTop_ - verticalScrollBar()->value(), viewport()->width(), canvasHeight);
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        auto& slot = slots_[index];
        if (!slot.widget)
            continue;
        slot.widget->setGeometry(x, tops_[index] - canvasTop_, width, slot.height);
        slot.placed = true;
    }
}

void LazyColumn::applyScroll(const Anchor& anchor)
{
    auto* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, totalHeight_ - viewport()->height()));
    if (pinnedToEnd_) {
        bar->setValue(bar->maximum());
        return;
    }
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (rows_[index].id == anchor.id) {
            bar->setValue(tops_[index] - anchor.offset);
            return;
        }
    }
}

void LazyColumn::relayout(const Anchor& anchor)
{
    if (layingOut_)
        return;
    layingOut_ = true;
    const int width = contentWidth();
    computeTops();
    applyScroll(anchor);
    for (int pass = 0; pass < layoutPasses; ++pass) {
        const bool changed = buildAndMeasure(width);
        computeTops();
        applyScroll(anchor);
        if (!changed)
            break;
    }
    auto [from, to] = wantedRange();
    dropFarRows(from, to);
    placeWidgets(width);
    layingOut_ = false;
}

void LazyColumn::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout(topAnchor());
}

void LazyColumn::scrollContentsBy(int, int)
{
    if (layingOut_)
        return;
    auto* bar = verticalScrollBar();
    pinnedToEnd_ = bar->value() >= bar->maximum();
    relayout(topAnchor());
}

bool LazyColumn::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::LayoutRequest)
        return QAbstractScrollArea::eventFilter(watched, event);
    // A row's layout is about to be redone; if that changes its size, the canvas hears of it next.
    if (watched != canvas_)
        unsettled_.insert(watched);
    // A row's content changed its size: measure again once the change has settled.
    if (watched == canvas_ && !relayoutQueued_ && !layingOut_) {
        relayoutQueued_ = true;
        // A row without a layout of its own tells only the canvas.
        for (const auto& slot : slots_) {
            if (slot.widget && !slot.widget->layout())
                unsettled_.insert(slot.widget);
        }
        QTimer::singleShot(0, this, [this] {
            relayoutQueued_ = false;
            remeasureUnsettled();
        });
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace Ambrel::UI
