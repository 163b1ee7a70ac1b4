// The agent's "session/update" reports turned into timeline items and session fields.
#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Sessions/ToolCallMapping.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>
#include <cassert>
#include <variant>

namespace Ambrel::Sessions {

using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using Update = ACP::SessionUpdate;

namespace {

// A gateway agent's note about the tools its sandbox withholds; not for the user.
constexpr std::string_view disabledToolsNote = "Info: Disabled tools:";

// Matches the two words exactly; every other status, an unknown or empty one included, shows as
// Pending, so a plan with unfamiliar wording still appears.
AmbrelProtocol::PlanStep::State planState(const std::string& status)
{
    if (status == "completed")
        return AmbrelProtocol::PlanStep::State::Completed;
    if (status == "in_progress")
        return AmbrelProtocol::PlanStep::State::InProgress;
    return AmbrelProtocol::PlanStep::State::Pending;
}

// A member that is a finite number within the 64-bit range, without its fraction.
std::optional<std::int64_t> wholeNumber(const Foundation::JSONValue& value, std::string_view key)
{
    auto member = value[key];
    if (!member || member->kind() != Foundation::JSONValue::Kind::Number)
        return std::nullopt;
    return member->intValue();
}

} // namespace

// The visitor for one report. It keeps nothing but a reference to the session, so whatever must
// last between reports, such as which reply or thought is still open, lives in the session's own
// fields. std::visit needs an overload for each kind, hence the empty ones for kinds that are
// ignored.
struct AgentSession::UpdateHandler {
    AgentSession& session;

    void operator()(const Update::UserMessageChunk&) const {}

    // The first chunk of a reply creates an item and remembers its id; later chunks append to that
    // item until a tool call closes it. "Hel" and "lo" become one item "Hello", while a new tool
    // call between them leaves two items.
    void operator()(const Update::AgentMessageChunk& chunk) const
    {
        auto text = contentText(chunk.content);
        if (!text)
            return;
        // Leaves before any field changes: an open thought stays open and the last message keeps
        // its text. The note is recognised only at the start of a chunk.
        if (session.isGateway() && text->starts_with(disabledToolsNote))
            return;
        session.openThoughtItem_.reset();
        if (session.openAgentItem_) {
            session.appendText(*session.openAgentItem_, *text);
        } else {
            std::string itemId = "msg-" + Foundation::newUUIDText();
            session.openAgentItem_ = itemId;
            // The stored preview belongs to the reply before; kept, it would be shown as the last
            // message of this one.
            session.openAgentPreview_.reset();
            session.upsertItem(newItem(std::move(itemId), {TimelineBody::Agent{*text}}));
        }
        if (chunk.messageId) {
            auto& messageIds = session.record_.agentMessageIds;
            if (!messageIds)
                messageIds.emplace();
            (*messageIds)[*session.openAgentItem_] = *chunk.messageId;
        }
        // Comes after the append or insert, because the preview is taken from the open item's
        // stored text.
        session.record_.lastMessage = lastMessage(*text);
    }

    // The preview of the whole open reply, or of the chunk when no reply is open.
    std::string lastMessage(const std::string& chunkText) const
    {
        const std::string* whole = session.openAgentTextView();
        if (!whole)
            return AmbrelProtocol::lastMessagePreview(chunkText);
        if (session.openAgentPreview_)
            return *session.openAgentPreview_;
        std::string preview = AmbrelProtocol::lastMessagePreview(*whole);
        // Remembered only when it differs from the whole text; from then on later chunks of this
        // reply get the stored preview without another scan. While both are equal, the preview
        // still has to grow with the reply.
        if (preview != *whole)
            session.openAgentPreview_ = preview;
        return preview;
    }

    // An open reply is left open here, so reply text after a thought continues the same item;
    // reply text, in contrast, closes the open thought.
    void operator()(const Update::AgentThoughtChunk& chunk) const
    {
        auto text = contentText(chunk.content);
        if (!text)
            return;
        if (session.openThoughtItem_) {
            session.appendText(*session.openThoughtItem_, *text);
            return;
        }
        std::string itemId = "thought-" + Foundation::newUUIDText();
        session.openThoughtItem_ = itemId;
        session.upsertItem(newItem(std::move(itemId), {TimelineBody::Thought{*text}}));
    }

    void operator()(const Update::ToolCall& call) const
    {
        // Text that follows the call must start a new item instead of growing one that stands
        // before the call.
        closeOpenItems();
        auto item = mapToolCall(std::nullopt, call.fields, session.project_.path, session.acpDiffs_);
        session.upsertItem(newItem("tool-" + call.fields.toolCallId, {TimelineBody::Tool{std::move(item)}}));
    }

    // Merges the changed fields into the stored call, found by the id derived from toolCallId. An
    // update for a call not seen before is handled like a new call.
    void operator()(const Update::ToolCallUpdate& update) const
    {
        const std::string itemId = "tool-" + update.fields.toolCallId;
        const TimelineItem* stored = session.findItem(itemId);
        std::optional<AmbrelProtocol::ToolCallItem> existing;
        if (stored)
            if (const auto* tool = std::get_if<TimelineBody::Tool>(&stored->body.value))
                existing = tool->item;
        // Progress on a known call does not split the reply or thought being written.
        if (!existing)
            closeOpenItems();
        auto merged = mapToolCall(existing, update.fields, session.project_.path, session.acpDiffs_);
        TimelineItem item = newItem(itemId, {TimelineBody::Tool{std::move(merged)}});
        // newItem stamped the current turn and time; a late update must not move the call to
        // another turn. The stored item is read before upsertItem, which may change the timeline
        // it points into.
        if (stored) {
            item.turnId = stored->turnId;
            item.createdAt = stored->createdAt;
        }
        session.upsertItem(std::move(item));
    }

    // Each report replaces the whole step list. The id comes from the turn, so a turn has one plan
    // item; plans reported outside a turn share "plan-none".
    void operator()(const Update::Plan& plan) const
    {
        TimelineBody::Plan body;
        for (const auto& entry : plan.entries)
            body.steps.push_back({entry.content, planState(entry.status)});
        TimelineItem item = newItem("plan-" + session.currentTurnId().value_or("none"), {std::move(body)});
        if (const TimelineItem* stored = session.findItem(item.id))
            item.createdAt = stored->createdAt;
        session.upsertItem(std::move(item));
    }

    void operator()(const Update::AvailableCommands& commands) const { session.commands_ = commands.commands; }

    void operator()(const Update::CurrentMode& mode) const
    {
        session.record_.modeId = mode.modeId;
        // The mode is also kept as a setting's value; both are changed together so that they
        // agree. Without a "mode" setting only modeId changes.
        if (auto& settings = session.record_.settings) {
            auto modeSetting = std::find_if(settings->begin(), settings->end(),
                [](const auto& setting) { return setting.category == "mode"; });
            if (modeSetting != settings->end())
                modeSetting->value = mode.modeId;
        }
        session.changed();
    }

    void operator()(const Update::SessionInfo& info) const
    {
        if (!info.title || info.title->empty())
            return;
        session.record_.title = Foundation::UnicodeText::abbreviated(*info.title, agentTitleCharacters);
        session.changed();
    }

    void operator()(const Update::Usage& usage) const
    {
        auto size = wholeNumber(usage.value, "size");
        auto used = wholeNumber(usage.value, "used");
        // An incomplete report keeps the earlier context: size 200000 with used 50000 is stored,
        // size 0 or a missing "used" is dropped.
        if (!size || !used || *size <= 0)
            return;
        session.record_.context = AmbrelProtocol::ContextUsage{*used, *size, session.services_.now()};
        session.changed();
    }

    void operator()(const Update::ConfigOptions& options) const { session.applyConfigOptions(options.options); }

    void operator()(const Update::Unknown&) const {}

    TimelineItem newItem(std::string itemId, TimelineBody body) const
    {
        return {std::move(itemId), 0, session.currentTurnId(), session.services_.now(), std::move(body)};
    }

    void closeOpenItems() const
    {
        session.openAgentItem_.reset();
        session.openThoughtItem_.reset();
    }
};

void AgentSession::handleSessionUpdate(const ACP::SessionNotification& notification)
{
    assert(strand_.running_in_this_thread());
    if (replaying_ || mutatingConversation_)
        return;
    // Reports of another agent session, or from before this one is known, are not ours.
    if (!record_.acpSessionId || *record_.acpSessionId != notification.sessionId)
        return;
    std::visit(UpdateHandler{*this}, notification.update.value);
}

} // namespace Ambrel::Sessions
