#include "Ambrel/Sessions/AgentSession.hpp"

#include "Ambrel/Sessions/SessionGroupLookup.hpp"
#include "Ambrel/Store/SessionFile.hpp"
#include "Ambrel/Support/ImageEncoding.hpp"
#include "Ambrel/Support/Loggers.hpp"
#include "Ambrel/Support/SharedJSON.hpp"
#include "AmbrelProtocol/SessionRequests.hpp"
#include "Foundation/Bytes.hpp"
#include "Foundation/SecureRandom.hpp"
#include "Foundation/UUIDText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <exception>
#include <set>
#include <utility>

namespace Ambrel::Sessions {

using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;
using AmbrelProtocol::TimelineOp;
using Foundation::UnicodeText::abbreviated;

namespace {

constexpr std::size_t sessionTokenBytes = 32;
// A journal of half the file's size folds it into a whole write: each byte of a change is so
// written a bounded number of times, and a load replays at most half a file.
constexpr std::size_t journalFoldDivisor = 2;
constexpr std::string_view interruptedTurnText
    = "This turn was interrupted because Ambrel stopped. Send a message to go on.";

// Pending and running are the states from which a tool call still has to end; the repair after a
// load and finishOpenTools close just these.
bool isOpen(AmbrelProtocol::ToolState state)
{
    return state == AmbrelProtocol::ToolState::Pending || state == AmbrelProtocol::ToolState::Running;
}

// Waiting counts as active too, so a session that stopped while waiting is repaired like one that
// was running.
bool isActive(SessionStatus status)
{
    return status == SessionStatus::Running || status == SessionStatus::Waiting;
}

// The pieces of a text between line feeds, empty ones dropped.
std::vector<std::string> nonEmptyLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // For "a\n\nb" the pieces are [0,1), [2,2) and [3,4): the middle one is empty and dropped, and
    // start becomes 5, past the size of 4. The min turns npos into the end of the text, and <=
    // lets a start equal to the size pass once without adding anything.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start)
            lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A restart leaves nobody behind what an item was waiting for: open tool calls fail and
// pending decisions are cancelled. Returns whether the item changed.
bool repairOpenItem(TimelineItem& item)
{
    // Resolved decisions and finished tool calls return false below, so they keep their revision
    // and are not sent again.
    const AmbrelProtocol::DecisionState cancelled{AmbrelProtocol::DecisionState::Cancelled{}};
    if (auto* tool = std::get_if<TimelineBody::Tool>(&item.body.value)) {
        if (!isOpen(tool->item.state))
            return false;
        tool->item.state = AmbrelProtocol::ToolState::Failed;
        return true;
    }
    if (auto* approval = std::get_if<TimelineBody::Approval>(&item.body.value)) {
        if (!approval->item.state.isPending())
            return false;
        approval->item.state = cancelled;
        return true;
    }
    if (auto* question = std::get_if<TimelineBody::Question>(&item.body.value)) {
        if (!question->item.state.isPending())
            return false;
        question->item.state = cancelled;
        return true;
    }
    return false;
}

// The number of characters of base64 text; the data is ASCII unless it is damaged.
std::int64_t base64Characters(const std::string& data)
{
    // In ASCII text each byte is one character, so the byte length is the count.
    if (Foundation::UnicodeText::isASCII(data))
        return static_cast<std::int64_t>(data.size());
    return static_cast<std::int64_t>(Foundation::UnicodeText::characterCount(data));
}

// Data that cannot be decoded or drawn as a JPEG gives no thumbnail; the attachment is then listed
// without one and the prompt goes on.
std::optional<std::string> thumbnail(const std::string& base64Data)
{
    auto bytes = Foundation::base64Decode(base64Data);
    if (!bytes)
        return std::nullopt;
    auto jpeg = Support::jpegThumbnail(*bytes, AgentSession::thumbnailPixelSize);
    if (!jpeg)
        return std::nullopt;
    return Foundation::base64Encode(*jpeg);
}

// The block is taken by value so that its strings, among them whole base64 images, can be moved on
// instead of copied.
ACP::ContentBlock contentBlock(AmbrelProtocol::PromptContentBlock block)
{
    using Block = AmbrelProtocol::PromptContentBlock;
    if (auto* text = std::get_if<Block::Text>(&block.content))
        return {ACP::ContentBlock::Text{std::move(text->text)}};
    if (auto* image = std::get_if<Block::Image>(&block.content))
        return {ACP::ContentBlock::Image{std::move(image->data), std::move(image->mimeType)}};
    if (auto* embedded = std::get_if<Block::EmbeddedText>(&block.content))
        return {ACP::ContentBlock::Resource{
            std::move(embedded->uri), std::move(embedded->text), std::move(embedded->mimeType)}};
    // The link is what remains after the three checks above. A further kind of block would make
    // this std::get throw std::bad_variant_access, so it needs a branch of its own.
    auto& link = std::get<Block::ResourceLink>(block.content);
    return {ACP::ContentBlock::ResourceLink{std::move(link.uri), std::move(link.name)}};
}

} // namespace

// The repair's save is scheduled here and not in the constructor, because weak_from_this is empty
// until the shared pointer owns the object. It is posted because scheduleSave must run on the
// strand, and it holds the session weakly so that a queued save does not keep it alive.
std::shared_ptr<AgentSession> AgentSession::make(asio::any_io_executor executor, Store::SessionFile file,
    Host::Project project, Agents::AgentDefinition definition,
    std::shared_ptr<Host::HostConfigSnapshot> config, std::shared_ptr<SessionOutbox> outbox,
    SessionServices services)
{
    auto session = std::make_shared<AgentSession>(Passkey{}, std::move(executor), std::move(file), std::move(project),
        std::move(definition), std::move(config), std::move(outbox), std::move(services));
    // What the repair changed is written soon, so that the file stops saying the turn runs.
    if (session->repairedOnLoad_)
        asio::post(session->strand_, [weak = session->weak_from_this()] {
            if (const auto self = weak.lock())
                self->scheduleSave();
        });
    return session;
}

AgentSession::AgentSession(Passkey, asio::any_io_executor executor, Store::SessionFile file, Host::Project project,
    Agents::AgentDefinition definition, std::shared_ptr<Host::HostConfigSnapshot> config,
    std::shared_ptr<SessionOutbox> outbox, SessionServices services)
    : strand_(asio::make_strand(std::move(executor)))
    , id_(file.record.id)
    , ownerUserId_(file.record.ownerUserId)
    , clientGatewayId_(file.record.clientGatewayId)
    , creation_(file.record.creation)
    , createdAt_(file.record.createdAt)
    , record_(std::move(file.record))
    , items_(std::move(file.items))
    , project_(std::move(project))
    , definition_(std::move(definition))
    , outbox_(std::move(outbox))
    , config_(std::move(config))
    , services_(std::move(services))
    , sessionToken_(Foundation::base64URLEncode(Foundation::secureRandomBytes(sessionTokenBytes)))
{
    repairLoadedState();
}

void AgentSession::repairLoadedState()
{
    // This must read the status before it is changed to Paused below. endConversationMutation
    // later uses the flag to choose between Error and Idle.
    if (isGateway() && record_.status != SessionStatus::Idle && record_.status != SessionStatus::Done)
        record_.executionExpired = true;
    // endInterruptedTurn looks up and adds items through the index, so it has to be built first.
    rebuildIndex();
    // Both numbers end up equal: a file at revision 100 gives 100 + revisionMargin for each. The
    // next op is therefore not below durableRevision_, and protectRevision writes the new state
    // before that op is passed on.
    durableRevision_ = record_.rev + revisionMargin;
    // Devices may hold revisions sent after the file was last written; start above them.
    record_.rev += revisionMargin;
    const bool wasActive = isActive(record_.status);
    if (wasActive) {
        record_.status = SessionStatus::Paused;
        ++record_.rev;
    }
    bool repaired = wasActive;
    for (auto& item : items_)
        if (repairOpenItem(item)) {
            // Each repaired item takes a revision of its own, so a device that asks for changes
            // after an older revision receives it.
            item.rev = ++record_.rev;
            repaired = true;
        }
    if (wasActive)
        endInterruptedTurn();
    repairedOnLoad_ = repaired;
}

// The turn that ran when the process stopped ends as stopped, so that its record and its
// devices no longer wait for it.
void AgentSession::endInterruptedTurn()
{
    // startTurn gives each turn a user item with its id, so the last such item belongs to the turn
    // that was interrupted.
    const auto user = std::find_if(items_.rbegin(), items_.rend(), [](const TimelineItem& item) {
        return std::holds_alternative<TimelineBody::User>(item.body.value) && item.turnId;
    });
    if (user == items_.rend())
        return;
    const std::string turnId = *user->turnId;
    // An end item already in the timeline means the turn was closed before the stop; a second one
    // would report it twice.
    if (index_.contains("end-" + turnId))
        return;
    const Foundation::Date now = services_.now();
    const Foundation::Date startedAt = user->createdAt;
    // A clock set back in between gives 0 instead of a negative time: from 100.0 s to 102.5 s is
    // 2500 ms, from 100.0 s to 90.0 s is 0.
    const auto elapsedMs = static_cast<std::int64_t>(std::max(0.0, now.secondsSince1970 - startedAt.secondsSince1970) * 1000.0);
    // Items are added directly because upsertItem asserts the strand and schedules a save through
    // weak_from_this, neither of which is available during construction. The index entry is made
    // before the push, while the size is still the new item's position.
    const auto add = [&](TimelineItem item) {
        item.rev = ++record_.rev;
        index_.emplace(item.id, items_.size());
        items_.push_back(std::move(item));
    };
    add({"notice-" + Foundation::newUUIDText(), 0, turnId, now,
        {TimelineBody::Notice{"warning", std::string(interruptedTurnText)}}});
    AmbrelProtocol::TurnSummary summary{turnId, AmbrelProtocol::TurnSummary::Outcome::Cancelled, elapsedMs, {}, std::nullopt};
    add({"end-" + turnId, 0, turnId, now, {TimelineBody::TurnEnd{std::move(summary)}}});
    // The record may already list the turn although its end item is missing; it must not be listed
    // twice.
    const bool recorded = std::any_of(
        record_.turns.begin(), record_.turns.end(), [&](const Store::TurnRecord& turn) { return turn.id == turnId; });
    if (!recorded)
        recordTurn({turnId, std::nullopt, std::nullopt, startedAt, now});
    Support::appLogger().info("Session " + id_ + ": the turn that ran when Ambrel stopped ended as interrupted");
}

// Needed whenever items_ is replaced as a whole, since upsertItem keeps the index in step only for
// its own changes. If two items share an id, the later position wins.
void AgentSession::rebuildIndex()
{
    index_.clear();
    for (std::size_t position = 0; position < items_.size(); ++position)
        index_[items_[position].id] = position;
}

// Queries

AmbrelProtocol::SessionSummary AgentSession::summary(AmbrelProtocol::AccessLevel access) const
{
    AmbrelProtocol::SessionSummary summary;
    summary.id = id_;
    summary.projectId = project_.id;
    summary.projectName = project_.name;
    summary.agentId = definition_.id;
    summary.agentName = definition_.name;
    summary.title = record_.title;
    summary.status = record_.status;
    summary.lastMessage = record_.lastMessage;
    summary.createdAt = record_.createdAt;
    summary.updatedAt = record_.updatedAt;
    summary.rev = record_.rev;
    // Counted from the live decisions, not from the saved record.
    summary.pendingDecisions = static_cast<std::int64_t>(pending_.size());
    summary.modeId = record_.modeId;
    summary.modes = record_.modes;
    summary.modelId = record_.modelId;
    summary.models = record_.models;
    summary.access = access;
    summary.context = record_.context;
    summary.settings = record_.settings;
    summary.groupId = sessionGroup(id_);
    return summary;
}

AgentSession::ItemsSince AgentSession::itemsSince(std::int64_t rev) const
{
    auto changed = AmbrelProtocol::SessionSyncResult::changedAfter({}, items_, rev);
    return {std::move(changed.items), std::move(changed.order)};
}

// A gateway session gets a directory named by its id, so two of them in one project do not share
// files; other sessions work in the project itself.
std::string AgentSession::workingDirectory() const
{
    if (isGateway())
        return (services_.vmModelStateDirectory / id_).string();
    return project_.path;
}

std::vector<std::string> AgentSession::additionalDirectories() const
{
    return record_.additionalDirectories.value_or(std::vector<std::string>{});
}

// Timeline primitives

std::int64_t AgentSession::nextRevision()
{
    return ++record_.rev;
}

// Adds the item or replaces the one with the same id at its old position, so an update never
// reorders the timeline. The caller's revision is overwritten, which is why callers pass 0. The
// yield comes last: it may write to disk at once, and that write must find the item stored and
// marked unsaved.
void AgentSession::upsertItem(TimelineItem item)
{
    assert(strand_.running_in_this_thread());
    item.rev = nextRevision();
    if (auto found = index_.find(item.id); found != index_.end()) {
        items_[found->second] = item;
    } else {
        index_.emplace(item.id, items_.size());
        items_.push_back(item);
    }
    unsaved_.items.insert(item.id);
    record_.updatedAt = services_.now();
    scheduleSave();
    yieldOps({TimelineOp::Upsert{std::move(item)}});
}

// Sends only the added piece with its revision, so a long streamed reply is not sent again in full
// for each chunk. An unknown id or an item that is neither agent text nor a thought is ignored.
void AgentSession::appendText(const std::string& itemId, const std::string& text)
{
    assert(strand_.running_in_this_thread());
    TimelineItem* item = findItem(itemId);
    if (!item)
        return;
    std::string* itemText = nullptr;
    if (auto* agent = std::get_if<TimelineBody::Agent>(&item->body.value))
        itemText = &agent->text;
    else if (auto* thought = std::get_if<TimelineBody::Thought>(&item->body.value))
        itemText = &thought->text;
    if (!itemText)
        return;
    // The revision is taken only after the checks, so an ignored call uses up no number.
    const std::int64_t rev = nextRevision();
    *itemText += text;
    item->rev = rev;
    unsaved_.items.insert(itemId);
    record_.updatedAt = services_.now();
    scheduleSave();
    yieldOps({TimelineOp::AppendText{itemId, rev, text}});
}

// Setting the status the session already has causes no save and no output.
void AgentSession::setStatus(SessionStatus status)
{
    assert(strand_.running_in_this_thread());
    if (record_.status == status)
        return;
    record_.status = status;
    changed();
}

void AgentSession::touch()
{
    assert(strand_.running_in_this_thread());
    changed();
}

// Takes no revision, because no timeline item changes; the output carries just the session's id
// and not the new values.
void AgentSession::changed()
{
    record_.updatedAt = services_.now();
    scheduleSave();
    yield({SessionOutput::Changed{id_}});
}

// A fresh id for each notice keeps it from replacing an earlier one. Outside a turn the notice
// carries no turn id.
void AgentSession::addNotice(std::string text, std::string level)
{
    upsertItem({"notice-" + Foundation::newUUIDText(), 0, currentTurnId(), services_.now(),
        {TimelineBody::Notice{std::move(level), std::move(text)}}});
}

void AgentSession::finishOpenTools(ToolCallEnd end)
{
    assert(strand_.running_in_this_thread());
    const auto state = end == ToolCallEnd::Failed ? AmbrelProtocol::ToolState::Failed
                                                  : AmbrelProtocol::ToolState::Completed;
    // Upserts replace items in place, so positions stay valid while this walks them.
    for (std::size_t position = 0; position < items_.size(); ++position) {
        const auto* tool = std::get_if<TimelineBody::Tool>(&items_[position].body.value);
        if (!tool || !isOpen(tool->item.state))
            continue;
        // A copy is closed and handed to upsertItem, not the stored item, so that the change gets
        // a revision, a save and an output like any other.
        TimelineItem closed = items_[position];
        std::get<TimelineBody::Tool>(closed.body.value).item.state = state;
        upsertItem(std::move(closed));
    }
}

// Sets the state of a question or an approval. An approval that names a tool call also has its
// outcome written on that call's item, found under "tool-" plus the call's id, so both items tell
// the same story. An unknown item or one of another kind is left alone.
void AgentSession::resolveItemDecision(const std::string& itemId, AmbrelProtocol::DecisionState state)
{
    assert(strand_.running_in_this_thread());
    const TimelineItem* found = findItem(itemId);
    if (!found)
        return;
    TimelineItem item = *found;
    if (auto* question = std::get_if<TimelineBody::Question>(&item.body.value)) {
        question->item.state = std::move(state);
        upsertItem(std::move(item));
        return;
    }
    auto* approval = std::get_if<TimelineBody::Approval>(&item.body.value);
    if (!approval)
        return;
    // Copied, not moved as for a question, because the state is read again below for the tool
    // call.
    approval->item.state = state;
    const auto toolCallId = approval->item.toolCallId;
    upsertItem(std::move(item));
    if (!toolCallId)
        return;
    const TimelineItem* toolItem = findItem("tool-" + *toolCallId);
    if (!toolItem || !std::holds_alternative<TimelineBody::Tool>(toolItem->body.value))
        return;
    TimelineItem tool = *toolItem;
    // If the state is neither cancelled nor resolved, the tool's decision stays as it was, though
    // its item still gets a new revision.
    auto& decision = std::get<TimelineBody::Tool>(tool.body.value).item.decision;
    if (std::holds_alternative<AmbrelProtocol::DecisionState::Cancelled>(state.value))
        decision = "Cancelled";
    else if (const auto* resolved = state.resolved())
        decision = resolved->choice;
    upsertItem(std::move(tool));
}

// Returns a copy, for callers that keep the text while the timeline goes on changing.
std::optional<std::string> AgentSession::openAgentText() const
{
    const std::string* text = openAgentTextView();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// The pointer leads into items_ and is good only until the next timeline change, since an added
// item can move the vector's storage. Null means no agent text is open or its item is not agent
// text.
const std::string* AgentSession::openAgentTextView() const
{
    if (!openAgentItem_)
        return nullptr;
    auto found = index_.find(*openAgentItem_);
    if (found == index_.end())
        return nullptr;
    const auto* agent = std::get_if<TimelineBody::Agent>(&items_[found->second].body.value);
    return agent ? &agent->text : nullptr;
}

// The pointer is good only until an item is added; look the item up again after an upsertItem.
TimelineItem* AgentSession::findItem(const std::string& itemId)
{
    auto found = index_.find(itemId);
    return found == index_.end() ? nullptr : &items_[found->second];
}

std::optional<std::string> AgentSession::currentTurnId() const
{
    return currentTurn_ ? std::optional<std::string>(currentTurn_->id) : std::nullopt;
}

// The revision check comes first so that the limit is renewed before the op that reaches it is
// passed on.
void AgentSession::yieldOps(TimelineOp op)
{
    protectRevision();
    yield({SessionOutput::Ops{id_, project_.id, {std::move(op)}}});
}

// An output takes one of three ways: it joins those already held, it starts a new hold with one
// flush task if a turn runs, or it goes straight out. The held ones are checked first, so outputs
// keep their order even when the turn has ended before the flush.
void AgentSession::yield(SessionOutput output)
{
    if (heldOutputs_) {
        heldOutputs_->push_back(std::move(output));
        return;
    }
    // What a turn changes leaves once it is durable, so that a reply a device has seen
    // survives a crash; the changes that come together share one journal entry.
    if (turnTask_) {
        heldOutputs_.emplace().push_back(std::move(output));
        asio::co_spawn(strand_, flushHeldOutputs(weak_from_this()),
            Platform::logFailure(Support::appLogger(), "Session output flush"));
        return;
    }
    outbox_->push(std::move(output));
}

// heldOutputs_ is emptied before the deferred turn starts, because startTurnTask would defer the
// turn again while outputs are held. The outputs are pushed first, so what preceded the turn also
// leaves before it.
void AgentSession::releaseHeldOutputs()
{
    auto held = std::exchange(heldOutputs_, std::nullopt);
    if (held)
        for (auto& output : *held)
            outbox_->push(std::move(output));
    if (auto turn = std::exchange(deferredTurn_, std::nullopt))
        startTurnTask(std::move(turn->first), std::move(turn->second));
}

// Writes the changes behind the held outputs but does not release them; that is left to the
// caller. False means nothing may leave yet.
bool AgentSession::persistHeldOutputs()
{
    assert(heldOutputs_);
    // A whole write may have taken these changes and not landed yet: the entry carries them anyway.
    for (const SessionOutput& output : *heldOutputs_)
        if (const auto* ops = std::get_if<SessionOutput::Ops>(&output.value))
            for (const TimelineOp& op : ops->ops) {
                if (const auto* upsert = std::get_if<TimelineOp::Upsert>(&op.value))
                    unsaved_.items.insert(upsert->item.id);
                else
                    unsaved_.items.insert(std::get<TimelineOp::AppendText>(op.value).itemId);
            }
    // The newest turn record goes into the entry even if nothing marked it: a count of 0 becomes
    // 1, while 3 stays 3.
    if (!record_.turns.empty())
        unsaved_.turns = std::max<std::size_t>(unsaved_.turns, 1);
    try {
        makeDurable();
    } catch (const std::exception& error) {
        // Only the first failure of a row is logged, as retries would otherwise repeat the line at
        // each interval; the first success afterwards logs the recovery.
        if (!durabilityFailing_)
            Support::appLogger().error("Failed to write the changes of session " + id_ + " (" + error.what()
                + "); its output waits until they are written");
        durabilityFailing_ = true;
        return false;
    }
    if (std::exchange(durabilityFailing_, false))
        Support::appLogger().info("The changes of session " + id_ + " are written again");
    return true;
}

asio::awaitable<void> AgentSession::awaitHeldOutputsDurable()
{
    // Other work on the strand can add or release outputs during the wait, so each round looks at
    // heldOutputs_ anew. The loop ends when they are written, when none are held or on shutdown,
    // and callers check shutDown_ afterwards to tell the last case apart.
    while (heldOutputs_ && !persistHeldOutputs() && !shutDown_) {
        const std::unique_ptr<Platform::WaitTimer> timer = services_.waitClock->makeTimer(strand_);
        const bool elapsed = co_await timer->wait(services_.durableRetryInterval);
        // It makes no difference whether the wait ran its full time; the write is tried again
        // either way.
        static_cast<void>(elapsed);
    }
}

// Takes a weak pointer so that a flush not yet begun does not keep the session alive; once begun,
// it holds the session to the end. After a shutdown the outputs are not released.
asio::awaitable<void> AgentSession::flushHeldOutputs(std::weak_ptr<AgentSession> weak)
{
    const auto self = weak.lock();
    if (!self)
        co_return;
    // The rest of the work in progress joins the batch before it is written.
    co_await asio::post(self->strand_, asio::use_awaitable);
    co_await self->awaitHeldOutputsDurable();
    if (!self->shutDown_)
        self->releaseHeldOutputs();
}

// Keeps revisions from being given twice. A load starts revisionMargin above the saved revision,
// so with 100 on disk, ops below 100 + revisionMargin can leave without a write. An op that
// reaches that limit first has the current revision written, which moves the limit up by the
// margin again.
void AgentSession::protectRevision()
{
    if (record_.rev < durableRevision_)
        return;
    try {
        makeDurable();
    } catch (const std::exception& error) {
        Support::appLogger().error("Failed to write " + filePath().string() + ": " + error.what());
    }
}

// Saves

void AgentSession::scheduleSave()
{
    assert(strand_.running_in_this_thread());
    // One waiting save serves all changes made before it runs, so a burst of text chunks leads to
    // one save.
    if (saveTask_)
        return;
    // The number tells this save apart from later ones. If save 7 waits, saveNow clears it and a
    // change schedules 8, then 7 wakes, finds 8 in saveTask_ and does nothing.
    const std::uint64_t number = ++taskCount_;
    saveTask_ = number;
    asio::co_spawn(strand_, saveLater(weak_from_this(), number, services_.saveDelay),
        Platform::logFailure(Support::appLogger(), "Session save"));
}

// The delay is passed in and the session is locked only after the wait, so a waiting save does not
// extend the session's life.
asio::awaitable<void> AgentSession::saveLater(std::weak_ptr<AgentSession> weak, std::uint64_t number,
    std::chrono::steady_clock::duration delay)
{
    // The coroutine runs on the strand it was spawned on, so the timer resumes there and saveTask_
    // can be read without a lock.
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    // An interrupted wait still saves.
    co_await timer.async_wait(Platform::noThrow);
    auto self = weak.lock();
    // A save made meanwhile has written everything this one would.
    if (!self || self->saveTask_ != number)
        co_return;
    co_await self->saveInBackground();
}

// Writes the whole file before returning and clears the waiting save, which then finds nothing to
// do. A failure is logged, not thrown; the changes stay marked as unsaved.
void AgentSession::saveNow()
{
    saveTask_.reset();
    try {
        save();
    } catch (const std::exception& error) {
        Support::appLogger().error("Failed to write " + filePath().string() + ": " + error.what());
    }
}

std::filesystem::path AgentSession::filePath() const
{
    return Store::sessionFilePath(services_.sessionsDirectory, id_);
}

std::string AgentSession::encodeFile()
{
    // The file is encoded from the session's own record and timeline, lent and taken back, so
    // that a save does not copy the timeline.
    Store::SessionFile file{std::move(record_), std::move(items_)};
    const auto takeBack = [&] {
        record_ = std::move(file.record);
        items_ = std::move(file.items);
    };
    // Both ways out give the record and timeline back, since a session left with the moved-from
    // ones would lose its content. Nothing suspends in between, so no other work on the strand
    // sees them missing.
    try {
        std::string text = Support::sharedJSONEncode(file);
        takeBack();
        return text;
    } catch (...) {
        takeBack();
        throw;
    }
}

// Keeps an older text from overwriting a newer one. If background write 4 is still queued when
// save writes 5, then 4 later finds written = 5 and returns false. It works only on its arguments,
// so it can run off the strand and does not need the session.
bool AgentSession::writeInOrder(const std::shared_ptr<FileWrites>& writes, const SessionFileWriter& writer,
    const std::filesystem::path& path, const std::string& text, std::uint64_t number)
{
    const std::lock_guard lock(writes->mutex);
    if (writes->written > number)
        return false;
    // The mutex stays locked during the write, and the number is stored only after it; a writer
    // that throws leaves the earlier number in place.
    writer(path, text);
    writes->written = number;
    return true;
}

// Writes the whole file on the strand with the highest number so far, so background writes still
// queued are skipped. The fields below are updated only once the writer has returned: if it
// throws, the changes stay unsaved and the revision limit stays where it was.
void AgentSession::save()
{
    assert(strand_.running_in_this_thread());
    const std::string text = encodeFile();
    writeInOrder(fileWrites_, services_.writeFile, filePath(), text, ++saveCount_);
    fileBytes_ = text.size();
    unsaved_ = {};
    durableRevision_ = record_.rev + revisionMargin;
    // The digest ties the empty journal to the text just written, as its entries only make sense
    // on top of that file.
    restartJournal(Store::sessionFileDigest(text));
}

asio::awaitable<void> AgentSession::saveInBackground()
{
    assert(strand_.running_in_this_thread());
    // Keeps the session alive across the background write.
    const auto self = shared_from_this();
    // Cleared before anything suspends, so a change made during the write schedules a save of its
    // own.
    saveTask_.reset();
    // A save appends what changed to the journal, and the whole file is written again only
    // once the journal has grown by a fixed share of it: a save's cost so follows the change,
    // not the session's length.
    if (journal_ && fileBytes_ > 0) {
        try {
            makeDurable();
        } catch (const std::exception& error) {
            Support::appLogger().error("Failed to write the journal of session " + id_ + ": " + error.what());
        }
        // With a file of 1,000,000 bytes, a journal of 400,000 ends the save here, while one of
        // 500,000 goes on to the whole write. A failed append has reset journal_, so it goes on
        // too.
        if (journal_ && journal_->size() < fileBytes_ / journalFoldDivisor)
            co_return;
    }
    std::string text;
    try {
        text = encodeFile();
    } catch (const std::exception& error) {
        Support::appLogger().error("Failed to write " + filePath().string() + ": " + error.what());
        co_return;
    }
    const std::string digest = Store::sessionFileDigest(text);
    const std::uint64_t number = ++saveCount_;
    // Taken together with the text, since record_.rev can move on during the write and the limit
    // may only count what the text holds.
    const std::int64_t rev = record_.rev;
    if (journal_) {
        try {
            // Nothing has suspended since the text was encoded, so entries appended after this
            // mark are changes that the text lacks. They have to outlast the folding below.
            journal_->mark(digest);
        } catch (const std::exception& error) {
            Support::appLogger().error("Failed to write " + journal_->path().string() + ": " + error.what());
            journal_.reset();
        }
    }
    // Changes made during the write gather in a fresh set and are not mistaken for those in the
    // text. Should the write fail, the taken ones are put back.
    UnsavedChanges taken = std::exchange(unsaved_, {});

    // Without the program's writer, the write runs here.
    const asio::any_io_executor writers = services_.fileExecutor ? services_.fileExecutor : asio::any_io_executor(strand_);
    const std::size_t textBytes = text.size();
    // The lambda captures nothing and takes all it needs as parameters, which are kept in the
    // coroutine's frame. Captures would vanish with the temporary lambda before the coroutine
    // runs.
    auto write = [](std::shared_ptr<FileWrites> writes, SessionFileWriter writer, std::filesystem::path path,
                     std::string text, std::uint64_t number) -> asio::awaitable<bool> {
        co_return writeInOrder(writes, writer, path, text, number);
    }(fileWrites_, services_.writeFile, filePath(), std::move(text), number);
    bool written = false;
    try {
        // The write runs on the writers' executor, but this coroutine resumes on the strand, so
        // the session's fields can be used again below.
        written = co_await asio::co_spawn(writers, std::move(write), asio::use_awaitable);
    } catch (const std::exception& error) {
        Support::appLogger().error("Failed to write " + filePath().string() + ": " + error.what());
        // Still unsaved: the next journal entry or whole write carries them.
        unsaved_.items.merge(taken.items);
        // The count means that many turns from the end of the list, so the two are added: 2 taken
        // and 1 recorded during the write make the last 3.
        unsaved_.turns += taken.turns;
        unsaved_.promptReceipts.merge(taken.promptReceipts);
        unsaved_.turnInputs.merge(taken.turnInputs);
        unsaved_.droppedTurnInputs.merge(taken.droppedTurnInputs);
        co_return;
    }
    // A newer whole write has landed first, and its own size, limit and journal stand.
    if (!written)
        co_return;
    fileBytes_ = textBytes;
    // A journal entry made during the write may have raised the limit further already; it must not
    // fall back.
    durableRevision_ = std::max(durableRevision_, rev + revisionMargin);
    // A later save has its own mark; only the last one folds the journal.
    if (number != saveCount_)
        co_return;
    // Without a journal there is no mark to fold at, so a new one is started on the file just
    // written.
    if (!journal_) {
        restartJournal(digest);
        co_return;
    }
    try {
        journal_->compact(digest);
    } catch (const std::exception& error) {
        // The journal stays whole; the next fold tries again.
        Support::appLogger().error("Failed to write " + journal_->path().string() + ": " + error.what());
    }
}

void AgentSession::restartJournal(const std::string& digest)
{
    try {
        journal_ = Store::SessionJournal::start(Store::sessionJournalPath(services_.sessionsDirectory, id_), digest);
    } catch (const std::exception& error) {
        // Without a journal every durable moment writes the whole file.
        journal_.reset();
        Support::appLogger().error("Failed to start the journal of session " + id_ + ": " + error.what());
    }
}

// The one way to put the current changes on disk before going on: a journal entry if there is a
// journal, else the whole file. It throws on failure, and each caller decides whether to retry or
// just log.
void AgentSession::makeDurable()
{
    if (!journal_) {
        save();
        return;
    }
    const std::int64_t rev = record_.rev;
    try {
        journal_->append(journalEntry());
    } catch (...) {
        // journalEntry has already taken the marks from unsaved_, so another entry would lack
        // these changes. Without a journal the next attempt writes the whole file, which has them.
        journal_.reset();
        throw;
    }
    durableRevision_ = std::max(durableRevision_, rev + revisionMargin);
}

Store::SessionRecord AgentSession::recordHead()
{
    // The large members are lent away while the rest is copied.
    auto turns = std::move(record_.turns);
    // A moved-from optional still counts as holding a value, so the optional members are exchanged
    // for nullopt to be truly absent from the copy.
    auto agentMessageIds = std::exchange(record_.agentMessageIds, std::nullopt);
    auto mutations = std::exchange(record_.mutations, std::nullopt);
    auto promptReceipts = std::exchange(record_.promptReceipts, std::nullopt);
    auto turnInputs = std::exchange(record_.turnInputs, std::nullopt);
    const auto takeBack = [&] {
        record_.turns = std::move(turns);
        record_.agentMessageIds = std::move(agentMessageIds);
        record_.mutations = std::move(mutations);
        record_.promptReceipts = std::move(promptReceipts);
        record_.turnInputs = std::move(turnInputs);
    };
    try {
        Store::SessionRecord head = Store::journalRecordHead(record_);
        takeBack();
        return head;
    } catch (...) {
        takeBack();
        throw;
    }
}

// Builds an entry whose size follows the change: a copy of the small record fields plus the marked
// items, turns, receipts and inputs. It empties unsaved_, so the caller must write the entry or
// fall back to a whole write.
Store::SessionJournalEntry AgentSession::journalEntry()
{
    Store::SessionJournalEntry entry;
    entry.record = recordHead();
    UnsavedChanges changes = std::exchange(unsaved_, {});
    std::vector<std::size_t> positions;
    for (const auto& itemId : changes.items)
        if (auto found = index_.find(itemId); found != index_.end())
            positions.push_back(found->second);
    // The marks are kept by id; sorting the positions lists the items in timeline order.
    std::sort(positions.begin(), positions.end());
    for (const std::size_t position : positions) {
        const auto& item = items_[position];
        entry.items.push_back(item);
        if (record_.agentMessageIds)
            if (auto found = record_.agentMessageIds->find(item.id); found != record_.agentMessageIds->end())
                entry.agentMessageIds.insert(*found);
    }
    const auto& turns = record_.turns;
    // Copies the last turns only: with 5 turns and a count of 2, the fourth and fifth. The min
    // keeps a count above the list's size from reaching before its start.
    entry.turns.assign(turns.end() - static_cast<std::ptrdiff_t>(std::min(changes.turns, turns.size())), turns.end());
    for (const auto& operationId : changes.promptReceipts)
        if (record_.promptReceipts)
            if (auto found = record_.promptReceipts->find(operationId); found != record_.promptReceipts->end())
                entry.promptReceipts.insert(*found);
    // An input dropped after it was marked is no longer in the record and is passed over here; the
    // list below names it as dropped.
    for (const auto& turnId : changes.turnInputs)
        if (record_.turnInputs)
            if (auto found = record_.turnInputs->find(turnId); found != record_.turnInputs->end())
                entry.turnInputs.insert(*found);
    entry.droppedTurnInputs.assign(changes.droppedTurnInputs.begin(), changes.droppedTurnInputs.end());
    return entry;
}

// Turn start

void AgentSession::startTurn(AmbrelProtocol::PromptInput input, bool autoApprove)
{
    assert(strand_.running_in_this_thread());
    const std::string turnId = Foundation::newUUIDText();
    keepTurnInput(turnId, input);
    autoApprove_ = autoApprove;
    openAgentItem_.reset();
    openThoughtItem_.reset();
    acpDiffs_.clear();

    TimelineBody::User user{input.text, attachments(input, turnId), {}};
    for (const auto& reference : input.references)
        user.references.push_back(reference.title);
    upsertItem({"user-" + turnId, 0, turnId, services_.now(), {std::move(user)}});

    takeTitleFromPrompt(input.text);
    record_.lastMessage = AmbrelProtocol::lastMessagePreview(input.text);
    setStatus(SessionStatus::Running);
    startTurnTask(turnId, std::move(input));
}

// Keeps the inputs of the last keptTurnInputs recorded turns and adds the new one, so the record
// does not grow with the session's length. Dropped ids are marked as well, since a journal entry
// has to name what is gone.
void AgentSession::keepTurnInput(const std::string& turnId, const AmbrelProtocol::PromptInput& input)
{
    if (!record_.turnInputs)
        record_.turnInputs.emplace();
    auto& inputs = *record_.turnInputs;
    const auto& turns = record_.turns;
    std::set<std::string> kept;
    // With a limit of 2 and turns A, B, C the loop starts at 3 - 2 = 1 and keeps B and C. With
    // only A, the min makes it 1 - 1 = 0 and keeps the unsigned difference from wrapping.
    for (std::size_t index = turns.size() - std::min(keptTurnInputs, turns.size()); index < turns.size(); ++index)
        kept.insert(turns[index].id);
    std::erase_if(inputs, [&](const auto& entry) {
        if (kept.contains(entry.first))
            return false;
        unsaved_.droppedTurnInputs.insert(entry.first);
        return true;
    });
    inputs[turnId] = input;
    unsaved_.turnInputs.insert(turnId);
}

std::vector<AmbrelProtocol::Attachment> AgentSession::attachments(
    const AmbrelProtocol::PromptInput& input, const std::string& turnId) const
{
    std::vector<AmbrelProtocol::Attachment> attachments;
    for (std::size_t position = 0; position < input.images.size(); ++position) {
        const auto& image = input.images[position];
        AmbrelProtocol::Attachment attachment;
        attachment.id = turnId + "-img" + std::to_string(position);
        // Ids count from 0 and default names from 1, so the first image is "-img0" and
        // "image-1.jpg".
        attachment.name = image.name.value_or("image-" + std::to_string(position + 1) + ".jpg");
        attachment.mimeType = image.mimeType;
        // Four base64 characters carry three bytes, so 1000 characters give 750. Padding is
        // counted too, which can make the size up to two bytes too large.
        attachment.size = base64Characters(image.data) * 3 / 4;
        attachment.thumbnail = thumbnail(image.data);
        attachments.push_back(std::move(attachment));
    }
    return attachments;
}

// A title equal to the project's name counts as not yet chosen. Once a prompt has given another
// one, later prompts leave it alone, and a text of nothing but line feeds changes nothing.
void AgentSession::takeTitleFromPrompt(const std::string& text)
{
    if (record_.title != project_.name || text.empty())
        return;
    auto lines = nonEmptyLines(text);
    if (lines.empty())
        return;
    record_.title = abbreviated(lines.front(), promptTitleCharacters);
}

void AgentSession::startTurnTask(std::string turnId, AmbrelProtocol::PromptInput input)
{
    if (heldOutputs_) {
        // The turn waits for its prompt to be durable, and is dropped when it cannot be.
        deferredTurn_.emplace(std::move(turnId), std::move(input));
        // The number marks the session as busy although no task runs yet. releaseHeldOutputs later
        // calls this method again, which replaces it with the running task's number.
        turnTask_ = ++taskCount_;
        return;
    }
    const std::uint64_t number = ++taskCount_;
    turnTask_ = number;
    // Each task has its own signal, kept alive by its handler: the next turn may start before
    // this task has returned.
    auto cancellation = std::make_shared<asio::cancellation_signal>();
    turnCancellation_ = cancellation;
    auto logged = Platform::logFailure(Support::appLogger(), "Turn of session " + id_);
    asio::co_spawn(strand_, runTurnTask(weak_from_this(), number, std::move(turnId), std::move(input)),
        asio::bind_cancellation_slot(cancellation->slot(),
            [cancellation, logged = std::move(logged)](std::exception_ptr failure) { logged(failure); }));
}

asio::awaitable<void> AgentSession::runTurnTask(std::weak_ptr<AgentSession> weak, std::uint64_t number,
    std::string turnId, AmbrelProtocol::PromptInput input)
{
    auto self = weak.lock();
    if (!self)
        co_return;
    // A cancelled task still ends its turn: only the wait in progress is cut short.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr failure;
    // A turn body supplied by the services takes the place of the session's own runTurn.
    if (!self->services_.runTurn) {
        co_await self->runTurn(std::move(turnId), std::move(input));
    } else {
        try {
            co_await self->services_.runTurn(*self, std::move(turnId), std::move(input));
        } catch (...) {
            // Rethrown below for the log, once the session no longer counts the turn as running.
            failure = std::current_exception();
        }
    }
    // The turn's end may already have cleared the number, or a next turn may have set its own;
    // only the task that still owns it cleans up.
    if (self->turnTask_ == number) {
        // A turn body in place of the agent's leaves its last outputs held, as a turn's end does.
        co_await self->awaitHeldOutputsDurable();
        // Checked again because other work ran on the strand during the wait. The number is
        // cleared before the release, since the release may start a deferred turn, whose new
        // number a later reset would erase.
        if (self->turnTask_ == number) {
            self->turnTask_.reset();
            if (!self->shutDown_)
                self->releaseHeldOutputs();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The returned list lives as long as the loop, so its blocks can be moved out while the input
// itself stays untouched.
std::vector<ACP::ContentBlock> AgentSession::promptBlocks(const AmbrelProtocol::PromptInput& input)
{
    std::vector<ACP::ContentBlock> blocks;
    for (auto& block : AmbrelProtocol::promptContentBlocks(input))
        blocks.push_back(contentBlock(std::move(block)));
    return blocks;
}

// Agent exit

void AgentSession::handleAgentExit(const ACP::ACPAgent& agent, std::int32_t status, const std::string& stderrText)
{
    assert(strand_.running_in_this_thread());
    if (agent_.get() != &agent)
        return; // An earlier process of this session.
    // This may drop the last reference to the process's object, so the agent parameter must not be
    // used from here on.
    agent_.reset();
    // Closed by the shutdown: the record keeps the status the session had when Ambrel stopped.
    if (shutDown_)
        return;
    // Outside a turn the exit only pauses the session, and an Error status is kept so that its
    // cause stays visible. During a turn the status is left alone here and the exit is told in a
    // notice.
    if (!turnTask_) {
        if (record_.status != SessionStatus::Error)
            setStatus(SessionStatus::Paused);
        return;
    }
    std::string notice = "Agent process exited (" + std::to_string(status) + ")";
    auto lines = nonEmptyLines(stderrText);
    // Keeps the last three lines of the error output: of five lines, the first two are erased.
    if (lines.size() > 3)
        lines.erase(lines.begin(), lines.end() - 3);
    if (!lines.empty())
        notice += "\uFF1A" + Foundation::UnicodeText::joined(lines, "\n");
    addNotice(std::move(notice), "error");
}

// Conversation changes

void AgentSession::endConversationMutation()
{
    assert(strand_.running_in_this_thread());
    mutatingConversation_ = false;
    // A running turn looks after the status itself, and a status that is not active needs no
    // reset.
    if (turnTask_ || !isActive(record_.status))
        return;
    // An absent flag counts as not expired, so the session returns to Idle.
    setStatus(record_.executionExpired.value_or(false) ? SessionStatus::Error : SessionStatus::Idle);
}

// Delegate

// Callers name the work before awaiting: g++ 12 may destroy a converted temporary twice when it
// stands inside a co_await expression.
asio::awaitable<void> AgentSession::hop(std::function<void()> work)
{
    // Holds the session until the work has run, because the work captures a plain this.
    const auto self = shared_from_this();
    // As with the file write, the lambda takes the job as a parameter so that it lives in the
    // coroutine's frame.
    co_await Platform::onStrand(strand_, [](std::function<void()> job) -> asio::awaitable<void> {
        job();
        co_return;
    }(std::move(work)));
}

asio::awaitable<void> AgentSession::agentSessionUpdate(ACP::ACPAgent&, ACP::SessionNotification notification)
{
    // The handler asserts or assumes the strand, so the update is carried there by hop instead of
    // being handled where it arrives.
    std::function<void()> work = [this, notification = std::move(notification)] { handleSessionUpdate(notification); };
    co_await hop(std::move(work));
}

asio::awaitable<void> AgentSession::agentProcessExited(
    ACP::ACPAgent& agent, std::int32_t status, std::string stderrText)
{
    // The agent is captured by reference, and handleAgentExit compares just its address to see
    // whether it is still the current one.
    std::function<void()> work = [this, &agent, status, stderrText = std::move(stderrText)] {
        handleAgentExit(agent, status, stderrText);
    };
    co_await hop(std::move(work));
}

} // namespace Ambrel::Sessions
