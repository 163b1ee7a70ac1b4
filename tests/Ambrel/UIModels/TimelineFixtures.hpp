/*
 * Builds timeline items and their bodies with short defaults, so that a test spells out only the
 * values it depends on. The body helpers each return a TimelineBody, which item wraps with an id,
 * a time and a revision to make a complete entry.
 */
#pragma once

#include "AmbrelProtocol/TimelineItem.hpp"

#include <string>
#include <utility>
#include <vector>

// Small timeline items for the chat's view-model tests.
namespace TimelineFixtures {

using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;

// Items get the same time and revision unless the caller passes others, so a test about order or
// updates must set them itself.
inline TimelineItem item(std::string id, TimelineBody body, double createdAt = 0, std::int64_t rev = 1)
{
    return TimelineItem{std::move(id), rev, std::nullopt, Foundation::Date{createdAt}, std::move(body)};
}

inline TimelineBody user(std::string text = "hi") { return {TimelineBody::User{std::move(text), {}, {}}}; }
inline TimelineBody agent(std::string text = "ok") { return {TimelineBody::Agent{std::move(text)}}; }
inline TimelineBody thought(std::string text = "hm") { return {TimelineBody::Thought{std::move(text)}}; }

// Returns the bare tool call for tests that need no body around it; tool below wraps the same
// value and repeats the same defaults.
inline AmbrelProtocol::ToolCallItem call(AmbrelProtocol::ToolCategory category,
    AmbrelProtocol::ToolState state = AmbrelProtocol::ToolState::Completed, std::string title = "Tool")
{
    AmbrelProtocol::ToolCallItem tool;
    tool.title = std::move(title);
    tool.category = category;
    tool.state = state;
    return tool;
}

inline TimelineBody tool(AmbrelProtocol::ToolCategory category = AmbrelProtocol::ToolCategory::Read,
    AmbrelProtocol::ToolState state = AmbrelProtocol::ToolState::Completed, std::string title = "Tool")
{
    return {TimelineBody::Tool{call(category, state, std::move(title))}};
}

inline TimelineBody turnEnd(AmbrelProtocol::TurnSummary::Outcome outcome = AmbrelProtocol::TurnSummary::Outcome::Completed,
    std::size_t files = 0, std::optional<std::string> error = std::nullopt)
{
    AmbrelProtocol::TurnSummary summary;
    summary.turnId = "turn";
    summary.outcome = outcome;
    // Each file gets a distinct path and one added line: files = 2 gives f0 and f1. With 0 the
    // list stays empty.
    for (std::size_t index = 0; index < files; ++index)
        summary.files.push_back({"f" + std::to_string(index), AmbrelProtocol::DiffStat::Change::Modified, 1, 0});
    summary.error = std::move(error);
    return {TimelineBody::TurnEnd{summary}};
}

// Without an argument the decision is a default-constructed state; the id and title are fixed, so
// two approvals differ only by that state.
inline TimelineBody approval(AmbrelProtocol::DecisionState state = {})
{
    AmbrelProtocol::ApprovalItem request;
    request.approvalId = "ap";
    request.title = "Run";
    request.state = std::move(state);
    return {TimelineBody::Approval{request}};
}

} // namespace TimelineFixtures
