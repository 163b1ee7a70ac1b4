/*
 * Turns a list of timeline items into rows of a `LazyColumn`, which asks back for widgets by
 * index. `render` groups the items into `rows_`, adds a working line when there is one, and gives
 * the column an id, a version and an estimated height per row. The column then calls `makeRow` and
 * `updateRow`, which read `rows_`, `working_` and the caller's items through `items_`, so these
 * must agree with the rows last set. Last, `followTheEnd` compares the newest item and the running
 * state with the previous call and scrolls when they differ.
 */
#include "Ambrel/UI/Chat/ConversationTranscriptView.hpp"

#include "Ambrel/UI/Chat/WorkGroupView.hpp"
#include "Ambrel/UI/Kit/FilePreviewDialog.hpp"
#include "Ambrel/UI/Kit/LazyColumn.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WorkingIndicator.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"

#include <QDir>
#include <QVBoxLayout>

#include <functional>
#include <variant>

namespace Ambrel::UI {

using AmbrelProtocol::TimelineBody;

namespace {

constexpr int rowSpacing = 22;
constexpr int columnPadding = 28;
constexpr int columnWidth = 820;
constexpr qreal workingFontSize = 14;
const std::string workingRowId = "working";

// A guess at a row's height from its kind and text, so that the scroll bar is near right
// before rows are built.
int estimateOfItem(const AmbrelProtocol::TimelineItem& item)
{
    constexpr int charactersPerLine = 90;
    return std::visit(
        [](const auto& body) {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, TimelineBody::User>)
                return 60 + static_cast<int>(body.text.size() / charactersPerLine) * 20;
            else if constexpr (std::is_same_v<Body, TimelineBody::Agent>)
                return 80 + static_cast<int>(body.text.size() / charactersPerLine) * 22;
            else if constexpr (std::is_same_v<Body, TimelineBody::Thought>)
                return 44;
            else
                return 90;
        },
        item.body.value);
}

} // namespace

ConversationTranscriptView::ConversationTranscriptView(UIContext& context, TimelineRowActions actions, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , actions_(std::move(actions))
    , home_(QDir::homePath().toStdString())
{
    // A caller that passes no preview action gets the dialog over this view. It is filled in here,
    // before any row exists, because `makeRow` hands the actions on to the row widgets.
    if (!actions_.preview) {
        actions_.preview = [this](const std::filesystem::path& file) { FilePreviewDialog::present(context_, this, file); };
    }
    setObjectName(QStringLiteral("conversationTranscript"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    column_ = new LazyColumn([this](std::size_t index) { return makeRow(index); },
        [this](QWidget* widget, std::size_t index) { updateRow(widget, index); });
    column_->setSpacing(rowSpacing);
    column_->setPadding(columnPadding);
    column_->setMaxContentWidth(columnWidth);
    column_->setAccessibleName(tr("Conversation"));
    layout->addWidget(column_);
    // Runs once now and again on each appearance change, since a palette holds fixed colours and
    // would keep the old ones.
    auto paintBackdrop = [viewport = column_->viewport()] {
        // A scroll area's viewport, and the column's canvas in it, fill with Base.
        QPalette palette = viewport->palette();
        palette.setColor(QPalette::Window, Theme::get().color(Palette::background));
        palette.setColor(QPalette::Base, Theme::get().color(Palette::background));
        viewport->setPalette(palette);
        viewport->setAutoFillBackground(true);
    };
    paintBackdrop();
    connect(&Theme::get(), &Theme::appearanceChanged, this, paintBackdrop);
}

ConversationTranscriptView::~ConversationTranscriptView() = default;

// Neither setter redraws anything; `workGroupModel` reads both values the next time a work group
// is built or updated.
void ConversationTranscriptView::setRoot(std::optional<std::filesystem::path> root) { root_ = std::move(root); }
void ConversationTranscriptView::setAllowLocalPreviews(bool allow) { allowLocalPreviews_ = allow; }

void ConversationTranscriptView::render(const std::vector<AmbrelProtocol::TimelineItem>& items, bool running,
    const std::optional<std::string>& pendingStatus, const TimelineChange& change)
{
    // Only the address is kept. It must be set before `versionOf` and `estimateOf` run below, as
    // both index into `items_`.
    items_ = &items;
    // Appended text leaves an item's revision as it was, so these counts are what makes its row's
    // version differ. A reset instead raises `generation_`, which enters the version of every chat
    // row.
    for (const auto& id : change.ids)
        ++touches_[id];
    if (change.reset)
        ++generation_;
    rows_ = chatRows(items, running);
    working_ = workingLine(items, running, pendingStatus, context_.now());
    std::vector<LazyColumn::Row> columnRows;
    columnRows.reserve(rows_.size() + 1);
    for (const auto& row : rows_)
        columnRows.push_back({row.id, versionOf(row), estimateOf(row)});
    if (working_) {
        // The version follows the line's text and start time, so a new status refreshes the row.
        // Shifting the unsigned hash right by one keeps it within the positive range of the signed
        // type.
        const auto rev = static_cast<std::int64_t>(std::hash<std::string>{}(working_->text) >> 1)
            ^ static_cast<std::int64_t>(working_->since.secondsSince1970);
        columnRows.push_back({workingRowId, rev, 24});
    }
    // `rows_` and `working_` are already up to date here, as the column's callbacks look rows up
    // in them by index.
    column_->setRows(std::move(columnRows));
    followTheEnd(running);
}

void ConversationTranscriptView::followTheEnd(bool running)
{
    // An empty list leaves both values unset, so the first item to arrive counts as a change.
    std::optional<std::string> lastId;
    std::optional<std::pair<std::int64_t, std::int64_t>> lastRev;
    if (!items_->empty()) {
        lastId = items_->back().id;
        // The touch count stands beside the revision so that streamed text also scrolls: a last
        // item going from {7, 2} to {7, 3} counts as changed, while a touch on an earlier item
        // does not.
        lastRev = std::pair{items_->back().rev, touchesOf(items_->back().id)};
    }
    // `running_` is empty only before the first render, which just records the state and asks for
    // no scroll.
    const bool first = !running_.has_value();
    const bool changed = lastId != lastId_ || lastRev != lastRev_ || running_ != running;
    lastId_ = lastId;
    lastRev_ = lastRev;
    running_ = running;
    if (!first && changed)
        column_->scrollToEnd();
}

std::int64_t ConversationTranscriptView::touchesOf(const std::string& id) const
{
    auto found = touches_.find(id);
    return found == touches_.end() ? 0 : found->second;
}

// Changes with the row's newest revision, its text growing (which keeps the revision), its
// liveness, and a snapshot.
std::int64_t ConversationTranscriptView::versionOf(const ChatRow& row) const
{
    // Counts only grow, so for the same items any new touch changes the sum: touches of 2, 0 and 1
    // give 3, and one more gives 4.
    std::int64_t touches = 0;
    for (std::size_t index = row.first; index < row.first + row.count; ++index)
        touches += touchesOf((*items_)[index].id);
    std::size_t seed = std::hash<std::int64_t>{}(row.rev);
    // Mixes the parts in one after another, so the result depends on their order and not just on
    // their sum. The version is meant only for telling a change, not for ordering.
    for (std::int64_t part : {touches, generation_, static_cast<std::int64_t>(row.live)})
        seed ^= std::hash<std::int64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return static_cast<std::int64_t>(seed);
}

int ConversationTranscriptView::estimateOf(const ChatRow& row) const
{
    if (row.kind == ChatRow::Kind::Work)
        return 28;
    return estimateOfItem((*items_)[row.first]);
}

WorkGroupViewModel ConversationTranscriptView::workGroupModel(const ChatRow& row) const
{
    // The span views the caller's list without copying items: `first` 4 and `count` 3 cover items
    // 4, 5 and 6.
    return WorkGroupViewModel::make(
        std::span(*items_).subspan(row.first, row.count), row.live, root_, allowLocalPreviews_, home_);
}

QWidget* ConversationTranscriptView::makeRow(std::size_t index)
{
    // The one index past `rows_` is the working line. `render` adds that row only when `working_`
    // is set, which is why it is dereferenced unchecked here and in `updateRow`.
    if (index >= rows_.size()) {
        auto* indicator = new WorkingIndicator(
            QString::fromStdString(working_->text), working_->since, workingFontSize, context_.now);
        indicator->setObjectName(QStringLiteral("workingIndicator"));
        return indicator;
    }
    const auto& row = rows_[index];
    if (row.kind == ChatRow::Kind::Work) {
        auto* group = new WorkGroupView(context_, expansion_, row.id, actions_.preview);
        group->render(workGroupModel(row));
        return group;
    }
    // A row that is not a work group shows a single item, the one at `first`. Both kinds of row
    // share this view's `expansion_`.
    auto* view = new TimelineRowView(context_, expansion_, actions_);
    view->render((*items_)[row.first]);
    return view;
}

// The casts are unchecked: `widget` must be one that `makeRow` built for the same kind of row as
// the one now at `index`.
void ConversationTranscriptView::updateRow(QWidget* widget, std::size_t index)
{
    if (index >= rows_.size()) {
        auto* indicator = static_cast<WorkingIndicator*>(widget);
        indicator->setText(QString::fromStdString(working_->text));
        indicator->setSince(working_->since);
        return;
    }
    const auto& row = rows_[index];
    if (row.kind == ChatRow::Kind::Work)
        static_cast<WorkGroupView*>(widget)->render(workGroupModel(row));
    else
        static_cast<TimelineRowView*>(widget)->render((*items_)[row.first]);
}

} // namespace Ambrel::UI
