/*
 * Turns a session's timeline items into what the transcript draws: its rows and the working line
 * under them. `chatRows` makes one pass, folding neighbouring thoughts and tool calls into one row
 * and giving other items their own, except turn ends with nothing to report. `workingLine` pairs a
 * status text with a start time, both looked up from the end of the items. Nothing is kept between
 * calls, and rows hold positions into the given items, so they must be made again when that list
 * changes.
 */
#include "Ambrel/UIModels/Chat/ConversationTranscriptViewModel.hpp"

#include "Ambrel/UIModels/Chat/WorkStepRowViewModel.hpp"

#include <algorithm>
#include <limits>
#include <variant>

namespace Ambrel::UI {

using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TurnSummary;

namespace {

bool isStep(const TimelineItem& item)
{
    return std::holds_alternative<TimelineBody::Thought>(item.body.value)
        || std::holds_alternative<TimelineBody::Tool>(item.body.value);
}

// A turn that simply finished says nothing the transcript does not show already.
bool isQuietTurnEnd(const TimelineItem& item)
{
    const auto* end = std::get_if<TimelineBody::TurnEnd>(&item.body.value);
    return end && end->item.outcome == TurnSummary::Outcome::Completed && end->item.files.empty() && !end->item.error;
}

} // namespace

std::vector<ChatRow> chatRows(std::span<const TimelineItem> items, bool running)
{
    std::vector<ChatRow> rows;
    // Where the open run of work steps is among the rows, or `noRun`.
    constexpr std::size_t noRun = std::numeric_limits<std::size_t>::max();
    std::size_t run = noRun;
    // Sets `live` only when the run closes, since only then is it known whether another item
    // followed.
    auto closeRun = [&](bool live) {
        if (run == noRun)
            return;
        rows[run].live = live;
        run = noRun;
    };
    for (std::size_t position = 0; position < items.size(); ++position) {
        const auto& item = items[position];
        if (isStep(item)) {
            if (run == noRun) {
                // An index, not a reference: a later `push_back` may move the rows. User u1,
                // thought t1, tool t2, reply a1 give u1, then "work-t1" with first 1 and count 2,
                // then a1.
                run = rows.size();
                // Count and revision start at 0 because the lines below add this first item as
                // well.
                rows.push_back(ChatRow{ChatRow::Kind::Work, "work-" + item.id, position, 0, false, 0});
            }
            ChatRow& work = rows[run];
            ++work.count;
            work.rev = std::max(work.rev, item.rev);
            continue;
        }
        closeRun(false);
        if (!isQuietTurnEnd(item))
            rows.push_back(ChatRow{ChatRow::Kind::Item, item.id, position, 1, false, item.rev});
    }
    closeRun(running);
    return rows;
}

std::string workingStatusText(std::span<const TimelineItem> items)
{
    if (items.empty())
        return "Working";
    const auto& body = items.back().body.value;
    if (std::holds_alternative<TimelineBody::Agent>(body))
        return "Writing";
    if (std::holds_alternative<TimelineBody::Thought>(body))
        return "Thinking";
    if (const auto* tool = std::get_if<TimelineBody::Tool>(&body)) {
        // A tool that has ended stays the last item until another arrives, so its own status is
        // shown only while it is pending or running.
        const auto state = tool->item.state;
        if (state == AmbrelProtocol::ToolState::Pending || state == AmbrelProtocol::ToolState::Running)
            return toolStatusText(tool->item);
        return "Working";
    }
    if (std::holds_alternative<TimelineBody::Approval>(body) || std::holds_alternative<TimelineBody::Question>(body))
        return "Waiting for you";
    return "Working";
}

Foundation::Date workingSince(std::span<const TimelineItem> items, Foundation::Date now)
{
    auto latest = std::find_if(items.rbegin(), items.rend(),
        [](const TimelineItem& item) { return std::holds_alternative<TimelineBody::User>(item.body.value); });
    return latest == items.rend() ? now : latest->createdAt;
}

std::optional<WorkingLine> workingLine(std::span<const TimelineItem> items, bool running,
    const std::optional<std::string>& pendingStatus, Foundation::Date now)
{
    if (!running)
        return std::nullopt;
    // A pending status, when given, replaces the derived text but not the start time.
    return WorkingLine{pendingStatus.value_or(workingStatusText(items)), workingSince(items, now)};
}

} // namespace Ambrel::UI
