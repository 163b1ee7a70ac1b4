/*
 * Holds the state behind one session's chat screen and turns user actions into requests to the
 * session port. Answers arrive in callbacks that update the timeline, the errors or the open diff
 * and then call changed(), the one notification to the outside; look(), displayItems() and
 * takeTimelineChange() give the current state on demand. A sent message is shown as a preview at
 * the end of the list until the timeline contains it. Sending is guarded by sending_, while stop,
 * rewind and edit share changingMessage_, so those three never overlap. Each timeline load begun
 * with beginLoad() has to end in finishLoad() or abandonLoad().
 */
#include "Ambrel/UIModels/Chat/ChatScreenViewModel.hpp"

#include "Ambrel/UIModels/Chat/PendingMessagePreviewModel.hpp"
#include "Ambrel/UIModels/Shell/AdapterInstallText.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "Foundation/UUIDText.hpp"

#include <algorithm>
#include <variant>

namespace Ambrel::UI {

using AmbrelProtocol::SessionStatus;
using AmbrelProtocol::TimelineBody;
using AmbrelProtocol::TimelineItem;

namespace {

// Null for items of any other kind. The pointer leads into the item and is good only as long as
// the item is.
const TimelineBody::User* userMessage(const TimelineItem& item)
{
    return std::get_if<TimelineBody::User>(&item.body.value);
}

// A waiting turn is still open, so it blocks a new message just as a running one does.
bool isActive(SessionStatus status)
{
    return status == SessionStatus::Running || status == SessionStatus::Waiting;
}

} // namespace

// Copies out of the application state what concerns this one session. Entries missing from the
// maps leave their fields empty, and the install text is looked up only if the session has a
// summary.
ChatScreenEnvironment ChatScreenEnvironment::make(const ModelState& state, const std::string& sessionId)
{
    ChatScreenEnvironment environment;
    environment.remote = state.mode.clientUsesProxy();
    environment.remoteHostKnown = state.remoteHost.has_value();
    environment.remoteSyncBusy = state.remoteSyncBusy;
    if (const auto found = state.pendingRemoteMessages.find(sessionId); found != state.pendingRemoteMessages.end())
        environment.pendingRemoteMessage = found->second;
    if (const auto found = state.remoteTaskErrors.find(sessionId); found != state.remoteTaskErrors.end())
        environment.remoteTaskError = found->second;
    // Derived from the error, so the flag and the text agree in an environment built here.
    environment.remoteTaskFailed = environment.remoteTaskError.has_value();
    const auto summary = std::find_if(state.summaries.begin(), state.summaries.end(),
        [&](const AmbrelProtocol::SessionSummary& candidate) { return candidate.id == sessionId; });
    if (summary != state.summaries.end())
        environment.adapterInstall = adapterInstallText(*summary, state);
    return environment;
}

ChatScreenViewModel::ChatScreenViewModel(AmbrelProtocol::SessionSummary summary, ChatScreenEnvironment environment,
    ChatSessionPort& port, ComposerState& composer, std::function<Foundation::Date()> now)
    : summary_(std::move(summary))
    , environment_(std::move(environment))
    , port_(port)
    , composer_(composer)
    , now_(std::move(now))
{
    // A remote message already pending in the environment appears in the first list this way,
    // before any snapshot has arrived.
    refreshDisplayItems();
}

// The two requests are independent and may answer in either order. A successful snapshot needs no
// notification here, since timelineChanged() has already given it.
void ChatScreenViewModel::appear()
{
    configureComposer();
    takeSnapshot([this](ChatSessionPort::Failure failure) {
        if (!failure)
            return;
        chatError_ = std::move(failure);
        changed();
    });
}

void ChatScreenViewModel::setSummary(AmbrelProtocol::SessionSummary summary)
{
    if (summary == summary_)
        return;
    // Compared before summary_ is overwritten. A change without a new revision, such as one to the
    // title alone, only redraws; a new revision also reloads the composer's settings and compares
    // the session's order.
    const bool newRevision = summary.rev != summary_.rev;
    summary_ = std::move(summary);
    changed();
    if (!newRevision)
        return;
    configureComposer();
    checkForRemovedItems();
}

void ChatScreenViewModel::setEnvironment(ChatScreenEnvironment environment)
{
    // Has to be read before the environment is replaced, because it compares the chat's error with
    // the row error of the old environment.
    const bool toldByTheRow = rowTellsTheSendFailure();
    environment_ = std::move(environment);
    // The row's error went because the operation it told of succeeded: the send's copy goes too.
    if (toldByTheRow && !environment_.remoteTaskError)
        chatError_.reset();
    refreshDisplayItems();
    changed();
}

// Updates only the folder shown on the screen and stays silent if it is the same. The composer's
// root is left alone; configureComposer() sets that.
void ChatScreenViewModel::refreshProjectFolder()
{
    port_.projectFolder(summary_.projectId, [this](std::optional<std::filesystem::path> folder) {
        if (folder == projectFolder_)
            return;
        projectFolder_ = std::move(folder);
        changed();
    });
}

// Works in two steps: the project folder first, then, for a session of this computer, the extra
// roots and commands. Whether the session is remote is read when the folder arrives, not when it
// was asked for.
void ChatScreenViewModel::configureComposer()
{
    port_.projectFolder(summary_.projectId, [this](std::optional<std::filesystem::path> folder) {
        projectFolder_ = folder;
        composer_.setRoot(std::move(folder));
        composer_.setFoldersAreWorkspaces(false);
        changed();
        // A Proxy's session keeps the composer's extra folders and commands as they are.
        if (environment_.remote)
            return;
        port_.details([this](std::optional<ChatSessionPort::Details> details) {
            // Without details the composer keeps the extra roots and commands it had.
            if (!details)
                return;
            composer_.setExtraRoots(std::move(details->extraRoots));
            composer_.setCommands(std::move(details->commands));
        });
    });
}

// Replaces the timeline with the session's full list. `then` runs on success and failure alike,
// after the new items have been taken in, so a caller can rely on them being shown; an empty
// failure means success.
void ChatScreenViewModel::takeSnapshot(std::function<void(ChatSessionPort::Failure)> then)
{
    timeline_.beginLoad();
    port_.snapshot([this, then = std::move(then)](ChatSessionPort::Result<ChatSessionPort::Items> result) {
        if (result.value)
            timelineChanged(timeline_.finishLoad(std::move(*result.value)));
        else
            timeline_.abandonLoad();
        then(std::move(result.error));
    });
}

// Operations only add or change items: a rewind or an edit made elsewhere leaves removed items
// here until a snapshot, so the session's order is compared after each new summary. Items the
// comparison brings that were never pushed here, such as those a Proxy wrote while it could not
// reach this computer, are taken in.
void ChatScreenViewModel::checkForRemovedItems()
{
    // With nothing shown there is nothing that could have been removed.
    if (timeline_.items().empty())
        return;
    // Only one comparison is under way at a time. Three summaries arriving during it set the same
    // flag and lead to a single further comparison, not three.
    if (checkingOrder_) {
        checkOrderAgain_ = true;
        return;
    }
    checkingOrder_ = true;
    // Kept for the callback as well, since pushed operations may raise the timeline's last
    // revision before the answer comes.
    const auto afterRev = timeline_.lastRev();
    port_.changesSince(afterRev, [this, afterRev](ChatSessionPort::Result<ChatSessionPort::Changes> result) {
        checkingOrder_ = false;
        if (result.value && lacksShownItems(*result.value, afterRev)) {
            // The snapshot brings the whole list, which makes a comparison that was queued
            // meanwhile needless.
            checkOrderAgain_ = false;
            takeSnapshot([this](ChatSessionPort::Failure failure) {
                if (!failure)
                    return;
                chatError_ = std::move(failure);
                changed();
            });
            return;
        }
        if (result.value)
            takeMissedItems(std::move(result.value->items));
        // The flag is cleared before the new call, so that call queues another one only if a
        // further request comes in. This also runs after a failed comparison, which itself shows
        // no error.
        if (std::exchange(checkOrderAgain_, false))
            checkForRemovedItems();
    });
}

void ChatScreenViewModel::takeMissedItems(ChatSessionPort::Items items)
{
    // The answer lists items in the timeline's order; the timeline takes them in the order they
    // were written, skipping any at or below the last revision it took.
    std::stable_sort(items.begin(), items.end(), [](const auto& left, const auto& right) { return left.rev < right.rev; });
    std::vector<AmbrelProtocol::TimelineOp> upserts;
    upserts.reserve(items.size());
    for (auto& item : items)
        upserts.push_back({AmbrelProtocol::TimelineOp::Upsert{std::move(item)}});
    apply(upserts);
}

// True when an item shown here is no longer in the session's order. With afterRev 20 and a newest
// answered item of 22, known is 22: a shown item of revision 18 missing from the order was
// removed, while a missing one of revision 24 proves nothing.
bool ChatScreenViewModel::lacksShownItems(const ChatSessionPort::Changes& changes, std::int64_t afterRev) const
{
    std::int64_t known = afterRev;
    for (const auto& item : changes.items)
        known = std::max(known, item.rev);
    const std::unordered_set<std::string> order(changes.order.begin(), changes.order.end());
    // An item changed after the session answered may be newer than its order.
    return std::any_of(timeline_.items().begin(), timeline_.items().end(),
        [&](const TimelineItem& item) { return item.rev <= known && !order.contains(item.id); });
}

void ChatScreenViewModel::apply(const std::vector<AmbrelProtocol::TimelineOp>& operations)
{
    timelineChanged(timeline_.apply(operations));
}

// Everything that alters the timeline ends here. Changes are merged until takeTimelineChange()
// collects them, so several between two reads are not lost. The echo is cleared before the list is
// rebuilt, so the rebuilt list no longer considers that message.
void ChatScreenViewModel::timelineChanged(TimelineChange change)
{
    if (change.isEmpty())
        return;
    change_.merge(std::move(change));
    clearEchoedRemoteMessage();
    refreshDisplayItems();
    changed();
}

// A user item with the same text counts as the echo. The port is told to forget the message, and
// the local copy goes at once instead of waiting for the next environment.
void ChatScreenViewModel::clearEchoedRemoteMessage()
{
    const auto& pending = environment_.pendingRemoteMessage;
    if (!pending)
        return;
    const bool echoed = std::any_of(timeline_.items().begin(), timeline_.items().end(), [&](const TimelineItem& item) {
        const auto* message = userMessage(item);
        return message && message->text == pending->input.text;
    });
    if (!echoed)
        return;
    // `pending` refers into environment_, so its id has to be used before the reset below.
    port_.forgetPendingRemoteMessage(pending->id);
    environment_.pendingRemoteMessage.reset();
}

// Does nothing for empty input, during another send or message change, or while a turn is active;
// the composer then keeps its text. Otherwise the composer is emptied at once and the message
// lives on as the preview and the draft snapshot.
void ChatScreenViewModel::send()
{
    auto input = composer_.makePromptInput();
    if (input.isEmpty())
        return;
    if (sending_ || changingMessage_ || isActive(summary_.status))
        return;
    // Must come before composer_.clear(), as this snapshot is what returnFailedDraft() restores.
    auto draft = composer_.makeDraftSnapshot();
    // Remembers what was there before the send. If "yes" was already said once, the older item
    // must not pass for the new message and hide its preview.
    beforeSendIDs_.clear();
    for (const auto& item : timeline_.items())
        beforeSendIDs_.insert(item.id);
    pendingMessage_ = PendingMessagePreviewModel::makeItem(PendingMessagePreviewModel::newItemId(), input, now_());
    composer_.clear();
    sending_ = true;
    chatError_.reset();
    sendFailure_.reset();
    // Kept so that rowTellsTheSendFailure() can tell a row error caused by this send from one that
    // was there before.
    remoteErrorAtSend_ = environment_.remoteTaskError;
    failedDraft_.reset();
    refreshDisplayItems();
    changed();
    deliver(std::move(input), std::move(draft));
}

// A delivery has two steps, the send and a snapshot that brings the sent message into the
// timeline. The preview goes only after the second, so the message does not vanish in between. An
// error in either step ends in `fail`, which each callback holds as its own copy together with the
// draft.
void ChatScreenViewModel::deliver(AmbrelProtocol::PromptInput input, ComposerState::DraftSnapshot draft)
{
    // The pending message stays after a failure, until the user takes the draft back.
    auto fail = [this, draft](std::string failure) {
        // The same text goes into both fields; later a difference between them shows that
        // chatError_ holds another error by then.
        sendFailure_ = failure;
        chatError_ = std::move(failure);
        failedDraft_ = draft;
        sending_ = false;
        changed();
    };
    port_.send(summary_, std::move(input), [this, fail](ChatSessionPort::Sent sent) {
        if (sent.failure) {
            fail(std::move(*sent.failure));
            return;
        }
        // The application shows the held message as the session's pending one, with its
        // reason and the way to take it back.
        if (sent.held) {
            pendingMessage_.reset();
            sending_ = false;
            refreshDisplayItems();
            changed();
            return;
        }
        takeSnapshot([this, fail](ChatSessionPort::Failure failure) {
            if (failure) {
                fail(std::move(*failure));
                return;
            }
            pendingMessage_.reset();
            sending_ = false;
            refreshDisplayItems();
            changed();
        });
    });
}

// Takes the same flag as rewind and edit, so none of them, nor a send, can begin until the port
// has answered. The flag is released after a failure too.
void ChatScreenViewModel::stop()
{
    if (changingMessage_)
        return;
    changingMessage_ = true;
    changed();
    port_.stop([this](ChatSessionPort::Failure failure) {
        if (failure)
            chatError_ = std::move(failure);
        changingMessage_ = false;
        changed();
    });
}

// Only a failure changes anything here; a successful answer leaves the state as it is.
void ChatScreenViewModel::answer(const std::string& decisionId, const std::string& optionId)
{
    port_.answer(decisionId, optionId, [this](ChatSessionPort::Failure failure) {
        if (!failure)
            return;
        chatError_ = std::move(failure);
        changed();
    });
}

void ChatScreenViewModel::returnPendingRemoteMessage()
{
    const auto pending = environment_.pendingRemoteMessage;
    // The composer must be empty, attachments included, or taking the message back would overwrite
    // what the user has begun to write.
    if (!pending || !environment_.remoteTaskFailed || sending_ || !composerIsEmpty())
        return;
    composer_.loadPromptInput(pending->input);
    port_.forgetPendingRemoteMessage(pending->id);
    environment_.pendingRemoteMessage.reset();
    refreshDisplayItems();
    changed();
}

// Puts the whole draft back and removes the preview that stood for it. The error text stays, and
// without a kept draft or with something in the composer nothing happens.
void ChatScreenViewModel::returnFailedDraft()
{
    if (!failedDraft_ || sending_ || !composerIsEmpty())
        return;
    composer_.restoreDraft(*failedDraft_);
    failedDraft_.reset();
    pendingMessage_.reset();
    refreshDisplayItems();
    changed();
}

void ChatScreenViewModel::showError(std::string text)
{
    chatError_ = std::move(text);
    changed();
}

void ChatScreenViewModel::showDiff(std::vector<AmbrelProtocol::FileDiff> files)
{
    diffFiles_ = std::move(files);
    // Goes up even if the files are the same, so a reload can be told from the diff shown before.
    ++diffRevision_;
    showDiff_ = true;
    changed();
}

void ChatScreenViewModel::closeDiff()
{
    if (!showDiff_)
        return;
    showDiff_ = false;
    changed();
}

void ChatScreenViewModel::toggleChanges()
{
    if (showDiff_) {
        closeDiff();
        return;
    }
    // No turn id asks for the changes of the whole session.
    openDiff(std::nullopt);
}

void ChatScreenViewModel::openDiff(std::optional<std::string> turnId)
{
    // A slow whole-session load must not replace the turn asked for after it.
    const auto load = ++diffLoads_;
    port_.turnDiff(turnId, [this, load, turnId](ChatSessionPort::Result<std::vector<AmbrelProtocol::FileDiff>> result) {
        if (load != diffLoads_)
            return;
        if (result.value) {
            // Set only on success, so reloadOpenDiff() repeats the diff that is actually shown and
            // not one that failed to load.
            diffTurn_ = turnId;
            showDiff(std::move(*result.value));
            return;
        }
        chatError_ = result.error.value_or(std::string(ChatSessionPort::sessionUnavailable));
        changed();
    });
}

// Runs after a rewind or an edit, which may have removed the turn the open diff belongs to. If no
// item of that turn is left, the diff falls back to the whole session.
void ChatScreenViewModel::reloadOpenDiff()
{
    if (!showDiff_)
        return;
    const auto& items = timeline_.items();
    const bool turnRemains = diffTurn_ && std::any_of(items.begin(), items.end(), [&](const TimelineItem& item) {
        return item.turnId == diffTurn_;
    });
    openDiff(turnRemains ? diffTurn_ : std::nullopt);
}

// Only stores the item to be confirmed; startRewind() does the work and gets its item from its own
// caller.
void ChatScreenViewModel::requestRewind(const TimelineItem& item)
{
    if (changingMessage_)
        return;
    rewindTarget_ = item;
    changed();
}

void ChatScreenViewModel::cancelRewind()
{
    if (!rewindTarget_)
        return;
    rewindTarget_.reset();
    changed();
}

void ChatScreenViewModel::startRewind(const TimelineItem& item, bool restoreCode)
{
    // The confirmation closes in either case, which is why the busy path below still has to
    // notify.
    rewindTarget_.reset();
    if (changingMessage_) {
        changed();
        return;
    }
    changingMessage_ = true;
    changed();
    // Each confirmed rewind of a Proxy's session is its own operation; this computer's session
    // makes its own.
    std::optional<std::string> operationId;
    if (environment_.remote)
        operationId = Foundation::newUpperCaseUUIDText();
    changeConversation(item, restoreCode, std::nullopt, std::move(operationId),
        std::string(ChatSessionPort::sessionUnavailable), [this](ChatSessionPort::Result<ChatSessionPort::Rewound> result) {
            // A failed rewind is kept apart from chatError_ and has its own dismissal. No
            // changed() is needed in this callback, because changeConversation() calls it right
            // after.
            if (!result.value) {
                rewindError_ = std::move(result.error);
                return;
            }
            composer_.setText(result.value->result.text);
            codeBackup_ = std::move(result.value->result.backup);
        });
}

void ChatScreenViewModel::dismissCodeBackup()
{
    if (!codeBackup_)
        return;
    codeBackup_.reset();
    changed();
}

void ChatScreenViewModel::dismissRewindError()
{
    if (!rewindError_)
        return;
    rewindError_.reset();
    changed();
}

void ChatScreenViewModel::requestEdit(const TimelineItem& item)
{
    if (changingMessage_)
        return;
    editingMessage_ = item;
    changed();
}

void ChatScreenViewModel::closeEdit()
{
    if (!editingMessage_)
        return;
    editingMessage_.reset();
    changed();
}

// An edit is a rewind to the item with a replacement text and without restoring code. `done` gets
// the failure, or nothing on success, and is called straight away if another change is in
// progress. The edit stays open until closeEdit(), whatever the outcome.
void ChatScreenViewModel::submitEdit(const TimelineItem& item, std::string text, std::string operationId,
    std::function<void(ChatSessionPort::Failure)> done)
{
    if (changingMessage_) {
        done("Another message change is in progress.");
        return;
    }
    changingMessage_ = true;
    changed();
    AmbrelProtocol::PromptInput replacement;
    replacement.text = std::move(text);
    changeConversation(item, false, std::move(replacement), std::move(operationId), "Session not found.",
        [done = std::move(done)](ChatSessionPort::Result<ChatSessionPort::Rewound> result) {
            done(std::move(result.error));
        });
}

// The shared path of rewind and edit. The caller must have set changingMessage_; it is released
// here once the port answers.
void ChatScreenViewModel::changeConversation(const TimelineItem& item, bool restoreCode,
    std::optional<AmbrelProtocol::PromptInput> replacement, std::optional<std::string> operationId, std::string notHere,
    std::function<void(ChatSessionPort::Result<ChatSessionPort::Rewound>)> done)
{
    timeline_.beginLoad();
    port_.rewind(summary_, item.id, restoreCode, std::move(replacement), std::move(operationId),
        [this, notHere = std::move(notHere), done = std::move(done)](
            ChatSessionPort::Result<ChatSessionPort::Rewound> result) {
            if (result.value) {
                timelineChanged(timeline_.finishLoad(std::move(result.value->items)));
                // Has to follow the new timeline, since it looks there for the turn of the open
                // diff.
                reloadOpenDiff();
            } else {
                timeline_.abandonLoad();
                // With neither a value nor an error the caller's own text is filled in, so `done`
                // can count on one of the two.
                if (!result.error)
                    result.error = notHere;
            }
            // Released before `done` runs, so that `done` may start another change. The items have
            // been moved out of the result by then; only its other parts are still of use.
            changingMessage_ = false;
            done(std::move(result));
            changed();
        });
}

// The reference holds until the list is next rebuilt or the timeline changes, so callers should
// not keep it.
const std::vector<TimelineItem>& ChatScreenViewModel::displayItems() const
{
    return showsPending_ ? withPending_ : timeline_.items();
}

// Hands over the merged changes and starts afresh; a second call right after gets an empty change.
TimelineChange ChatScreenViewModel::takeTimelineChange()
{
    return std::exchange(change_, {});
}

// Returns the candidate while the timeline has no user message of the same text, leaving out items
// from before the send. With "yes" present as item a before the send, a is skipped and the preview
// stays; a new item b with "yes" confirms it, and nothing is returned.
std::optional<TimelineItem> ChatScreenViewModel::unconfirmed(const std::vector<TimelineItem>& items,
    std::optional<TimelineItem> candidate, const std::unordered_set<std::string>& beforeSendIDs)
{
    if (!candidate)
        return std::nullopt;
    const auto* sent = userMessage(*candidate);
    if (!sent)
        return std::nullopt;
    for (const auto& item : items) {
        if (!beforeSendIDs.empty() && beforeSendIDs.contains(item.id))
            continue;
        const auto* message = userMessage(item);
        if (message && message->text == sent->text)
            return std::nullopt;
    }
    return candidate;
}

void ChatScreenViewModel::refreshDisplayItems()
{
    auto candidate = pendingMessage_;
    // A message sent from this screen comes before the environment's pending one, so at most one
    // preview is shown.
    if (!candidate && environment_.pendingRemoteMessage) {
        const auto& remote = *environment_.pendingRemoteMessage;
        candidate = PendingMessagePreviewModel::makeItem(remote.id, remote.input, remote.createdAt);
    }
    auto shown = unconfirmed(timeline_.items(), std::move(candidate), beforeSendIDs_);
    // Counts every rebuild, also those that show no preview.
    ++displayGeneration_;
    showsPending_ = shown.has_value();
    withPending_.clear();
    if (!shown)
        return;
    // Room for the preview is made before the copy, so adding it at the end does not move the
    // items again. Without a preview no copy is made and displayItems() returns the timeline's own
    // list.
    withPending_.reserve(timeline_.items().size() + 1);
    withPending_ = timeline_.items();
    withPending_.push_back(std::move(*shown));
}

ChatScreenLook ChatScreenViewModel::look() const
{
    ChatScreenLook look;
    look.title = summary_.title;
    look.subtitle = summary_.projectName + " \u00b7 " + summary_.agentName;
    // A turn whose Proxy is gone runs nowhere this Client can follow: the banner says the Proxy
    // is offline, and no clock counts on nor does Stop offer what cannot be done.
    const bool proxyGone = environment_.remote && !environment_.remoteHostKnown;
    const bool running = summary_.status == SessionStatus::Running && !proxyGone;
    look.transcriptRunning = running || sending_;
    // "Sending…" covers the time until the turn is reported as running; from then on the adapter's
    // install text takes its place, if there is one.
    if (sending_ && !running)
        look.pendingStatus = "Sending\u2026";
    else if (running)
        look.pendingStatus = environment_.adapterInstall;
    look.error = chatError_;
    // Hides the error only in the look. chatError_ itself stays, because setEnvironment() needs it
    // to notice when the row's error has gone.
    if (rowTellsTheSendFailure())
        look.error.reset();
    // Unlike `running` above, this includes a waiting turn.
    look.composerRunning = isActive(summary_.status) && !proxyGone;
    // A running folder sync keeps the composer busy only for a Proxy's session.
    look.composerBusy = sending_ || changingMessage_ || (environment_.remote && environment_.remoteSyncBusy);
    // While the Proxy cannot be reached a message is kept here and goes once it can; only a turn
    // that may still run there holds the composer back.
    look.composerCanSend = !environment_.remote || environment_.remoteHostKnown || !isActive(summary_.status);
    look.returnPendingRemoteMessage = environment_.pendingRemoteMessage && environment_.remoteTaskFailed;
    look.returnFailedDraft = failedDraft_.has_value();
    look.returnEnabled = composerIsEmpty() && !sending_;
    look.syncStatusRow = environment_.remote;
    look.allowLocalPreviews = !environment_.remote;
    look.projectFolder = projectFolder_;
    look.projectControls = ChatProjectControls::make(environment_.remote, projectFolder_, summary_);
    look.showDiff = showDiff_;
    look.diffRevision = diffRevision_;
    look.confirmingRewind = rewindTarget_.has_value();
    look.codeBackup = codeBackup_;
    look.rewindError = rewindError_;
    look.editing = editingMessage_.has_value();
    return look;
}

// True when the sync row already tells of the failed send, so the chat need not repeat it. Say the
// row read "A" at the send, which failed with "B": a row still at "A" is old news and the chat
// shows "B", while a row now at "B" or "C" speaks for the send. An error from elsewhere, such as a
// failed stop, differs from sendFailure_ and stays visible.
bool ChatScreenViewModel::rowTellsTheSendFailure() const
{
    const auto& rowError = environment_.remoteTaskError;
    return environment_.remote && chatError_ && chatError_ == sendFailure_ && rowError
        && (rowError == chatError_ || rowError != remoteErrorAtSend_);
}

bool ChatScreenViewModel::composerIsEmpty() const
{
    return composer_.isTextEmpty() && composer_.attachments().empty();
}

void ChatScreenViewModel::changed()
{
    // No listener may be set yet, in which case the change is only stored.
    if (onChange_)
        onChange_();
}

} // namespace Ambrel::UI
