/*
 * Assembles the chat screen of one session and keeps its widgets in step with a
 * ChatScreenViewModel. Mirror watches, the timeline feed and the user's actions go into the model;
 * its change callback runs render, which compares the new look with shown_ and updates the widgets
 * when they differ. Rewind alerts and the edit sheet are opened from that same pass, and the
 * pointers to them keep a second one from opening. Construction and destruction follow a strict
 * order, because widgets and closures refer to the port, the composer state and the model.
 */
#include "Ambrel/UI/Chat/ChatScreenView.hpp"

#include "Ambrel/UI/Chat/ChatHeaderControls.hpp"
#include "Ambrel/UI/Chat/ChatProxyRoad.hpp"
#include "Ambrel/UI/Chat/ConversationTranscriptView.hpp"
#include "Ambrel/UI/Chat/DiffPanel.hpp"
#include "Ambrel/UI/Chat/LocalChatSessionPort.hpp"
#include "Ambrel/UI/Chat/MessageEditSheet.hpp"
#include "Ambrel/UI/Chat/ProjectMenuButton.hpp"
#include "Ambrel/UI/Chat/RewindAlertBox.hpp"
#include "Ambrel/UI/Composer/ComposerBackground.hpp"
#include "Ambrel/UI/Composer/ComposerTextView.hpp"
#include "Ambrel/UI/Kit/AgentIcon.hpp"
#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/Clipboard.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/FilePreviewDialog.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"
#include "Ambrel/UI/Shell/ModelFeed.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/SyncViews/ProjectDownloadView.hpp"
#include "Ambrel/UI/SyncViews/ProjectSyncView.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Platform/FileRevealer.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>


#include <algorithm>

namespace Ambrel::UI {

namespace {

// Beside the diff the chat gives way first: at the window's smallest width, with the sidebar at
// its narrowest, the diff at its minimum and this are all that fit.
constexpr int chatMinimumBesideDiff = 300;
constexpr int diffMinimumWidth = 340;
// The width the diff gets at its first opening; after that it can be dragged between the minimum
// and the maximum.
constexpr int diffIdealWidth = 460;
constexpr int diffMaximumWidth = 900;
constexpr int chatContentWidth = 820;
// With a side padding of 28 on both sides, 764 + 56 = 820, the width of the composer column: the
// error line and the return buttons therefore line up with the composer below them.
constexpr int chatLineWidth = 764;
constexpr int chatSidePadding = 28;
// What the session's names keep beside the header's buttons before these show their symbols alone.
constexpr int minimumTitleWidth = 140;

// `content` at most `maxWidth` wide, centred in the width it is given.
QWidget* centredColumn(QWidget* content, int maxWidth)
{
    content->setMaximumWidth(maxWidth);
    auto* holder = new QWidget;
    auto* across = new QHBoxLayout(holder);
    across->setContentsMargins(0, 0, 0, 0);
    across->setSpacing(0);
    across->addStretch(1);
    // The weights 1 : 100 : 1 leave the content nearly the whole width until it reaches its
    // maximum; what is left then goes to the sides. In 1020 px, content limited to 820 has 100 px
    // on either side.
    across->addWidget(content, 100);
    across->addStretch(1);
    return holder;
}

// A row of slots that takes widgets from outside later.
QHBoxLayout* menuSlotRow(QWidget* holder, const QString& objectName)
{
    holder->setObjectName(objectName);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    return row;
}

// Empties the slot and puts the widget in it; null leaves it empty. The old widgets are deleted,
// so pointers to them are dead afterwards, and the new widget must not be one that already sits in
// the slot.
void replaceSlotContent(QBoxLayout& layout, QWidget* widget)
{
    // takeAt gives up the layout item alone, so the widget it holds has to be deleted separately.
    while (QLayoutItem* item = layout.takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (widget)
        layout.addWidget(widget);
}

} // namespace

// The order of the steps counts: the port and the composer state come before the model, which is
// built on both, and the model comes before the widgets, whose setup reads its summary. Callbacks
// and watches are connected once the widgets they update exist.
ChatScreenView::ChatScreenView(UIContext& context, AmbrelProtocol::SessionSummary summary, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , sessionId_(summary.id)
{
    setObjectName(QStringLiteral("chatScreen"));
    const auto environment = ChatScreenEnvironment::make(context.mirror.state(), sessionId_);
    // The kind of port is settled here. Later changes of the environment go to the model and do
    // not exchange the port.
    port_ = environment.remote ? makePort() : std::make_unique<LocalChatSessionPort>(context, sessionId_, this);
    // The composer's file lists and image files are read on the context's worker.
    composer_ = std::make_unique<ComposerState>(backgroundComposerServices(context.actions, context.worker, this));
    // The summary is moved away here. sessionId_ took its copy of the id in the initializer list,
    // and from now on the summary is read from the model.
    model_ = std::make_unique<ChatScreenViewModel>(
        std::move(summary), environment, *port_, *composer_, [&context] { return context.now(); });

    split_ = new QSplitter(Qt::Horizontal);
    split_->setObjectName(QStringLiteral("chatSplit"));
    // Neither side can be dragged shut. The diff closes through the model instead, so the look and
    // the panel agree on whether it is open.
    split_->setChildrenCollapsible(false);
    column_ = new QWidget;
    column_->setObjectName(QStringLiteral("chatColumn"));
    // A palette holds a plain colour and does not follow the theme, so this runs now and again at
    // each change of appearance. With column_ as the connection's context, the link ends with the
    // widget.
    auto paintBackdrop = [column = column_] {
        QPalette palette = column->palette();
        palette.setColor(QPalette::Window, Theme::get().color(Palette::background));
        column->setPalette(palette);
        column->setAutoFillBackground(true);
    };
    paintBackdrop();
    connect(&Theme::get(), &Theme::appearanceChanged, column_, paintBackdrop);
    column_->setMinimumWidth(ChatScreenView::minimumWidth);
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(header());
    TimelineRowActions actions;
    actions.respond = [this](const std::string& decisionId, const std::string& optionId) {
        model_->answer(decisionId, optionId);
    };
    actions.openDiff = [this](const std::optional<std::string>& turnId) { model_->openDiff(turnId); };
    actions.rewind = [this](const AmbrelProtocol::TimelineItem& item) { model_->requestRewind(item); };
    actions.edit = [this](const AmbrelProtocol::TimelineItem& item) { model_->requestEdit(item); };
    actions.agentId = model_->summary().agentId;
    transcript_ = new ConversationTranscriptView(context, std::move(actions));
    stack->addWidget(transcript_, 1);
    auto* syncStatus = new QWidget;
    syncStatusSlot_ = new QVBoxLayout(syncStatus);
    syncStatusSlot_->setContentsMargins(0, 0, 0, 0);
    syncStatus->setObjectName(QStringLiteral("syncStatusSlot"));
    stack->addWidget(centredColumn(syncStatus, chatContentWidth));
    stack->addWidget(errorLine());
    returnPending_ = returnButton("returnPendingRemoteMessage");
    connect(returnPending_, &QPushButton::clicked, this, [this] { model_->returnPendingRemoteMessage(); });
    // returnButton hands back the button and not its row. The row is reached as the button's
    // parent: it goes into the column here, and render shows or hides it whole, margins included.
    stack->addWidget(centredColumn(returnPending_->parentWidget(), chatLineWidth + 2 * chatSidePadding));
    returnDraft_ = returnButton("returnFailedDraft");
    returnDraft_->setToolTip(QString::fromUtf8(ChatScreenViewModel::failedDraftTip));
    connect(returnDraft_, &QPushButton::clicked, this, [this] { model_->returnFailedDraft(); });
    stack->addWidget(centredColumn(returnDraft_->parentWidget(), chatLineWidth + 2 * chatSidePadding));
    stack->addWidget(centredColumn(composerCard(), chatContentWidth));

    diffPanel_ = new DiffPanel;
    diffPanel_->setMinimumWidth(diffMinimumWidth);
    diffPanel_->setMaximumWidth(diffMaximumWidth);
    diffPanel_->hide();
    connect(diffPanel_, &DiffPanel::closeRequested, this, [this] { model_->closeDiff(); });
    split_->addWidget(column_);
    split_->addWidget(diffPanel_);
    // When the window is resized the chat takes up the difference and the diff keeps its width.
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split_);

    // Reading order: the transcript, the buttons above the composer, then the composer.
    setTabOrder(returnPending_, returnDraft_);
    card_->chainFocus(returnDraft_);

    model_->setOnChange([this] { render(); });
    // Renders when the text becomes empty or stops being so, or when the attachments change; the
    // composer's other fields cause no render from here. The token is kept for the destructor,
    // which ends the observation.
    composerToken_ = composer_->observe([this](ComposerField field) {
        if (field == ComposerField::IsTextEmpty || field == ComposerField::Attachments)
            render();
    });
    context.mirror.watch({ModelField::Summaries}, this, [this](const ModelState& state) {
        const auto found = std::find_if(state.summaries.begin(), state.summaries.end(),
            [this](const AmbrelProtocol::SessionSummary& listed) { return listed.id == sessionId_; });
        // An archived session keeps showing its last summary.
        if (found == state.summaries.end() || *found == model_->summary())
            return;
        // The model gets the summary before the signal goes out, so a listener that reads it back
        // finds the new one.
        model_->setSummary(*found);
        emit summaryChanged();
    });
    context.mirror.watch({ModelField::Mode, ModelField::RemoteHost, ModelField::RemoteSyncBusy,
                             ModelField::PendingRemoteMessages, ModelField::RemoteTaskErrors},
        this, [this](const ModelState& state) { model_->setEnvironment(ChatScreenEnvironment::make(state, sessionId_)); });
    // Summaries change on every step of a turn: the environment is replaced only when the
    // adapter installation starts or ends.
    context.mirror.watch({ModelField::Summaries, ModelField::Agents}, this, [this](const ModelState& state) {
        auto environment = ChatScreenEnvironment::make(state, sessionId_);
        if (environment.adapterInstall != model_->environment().adapterInstall)
            model_->setEnvironment(std::move(environment));
    });
    context.mirror.watch({ModelField::Host, ModelField::Sync, ModelField::Summaries}, this,
        [this](const ModelState&) { model_->refreshProjectFolder(); });
    follow();
    model_->appear();
    // Fills the widgets even if nothing above has called the change callback.
    render();
}

ChatScreenView::~ChatScreenView()
{
    // The observer calls render on this object, so it is removed before any widget is destroyed.
    composer_->forget(composerToken_);
    // Open alerts and the sheet call into the model when they close: they go first.
    delete editSheet_.data();
    // A box that was not opened, or has already gone, gives a null pointer here, which delete
    // accepts.
    for (const auto& box : {rewindConfirmation_, backupNotice_, rewindFailure_})
        delete box.data();
    // The composer card and the transcript read the state and the model, which go with this
    // object's members before QWidget's own destructor would delete the children.
    delete split_;
}

std::unique_ptr<ChatSessionPort> ChatScreenView::makePort()
{
    // The port works through a reference to the road, so the screen holds the road, and the road
    // must stay alive as long as the port does.
    road_ = std::make_unique<ChatProxyRoad>(context_.actions, this);
    return std::make_unique<RemoteChatSessionPort>(sessionId_, *road_);
}

QWidget* ChatScreenView::header()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("chatHeader"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(chatSidePadding, 12, chatSidePadding, 10);
    row->setSpacing(12);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    // The names give way to the buttons: they shorten, the buttons keep their words.
    title_ = new ElidedLabel;
    title_->setFont(Theme::get().font(14, QFont::DemiBold));
    title_->setObjectName(QStringLiteral("chatTitle"));
    subtitle_ = new ElidedLabel;
    subtitle_->setFont(Theme::get().font(12));
    subtitle_->setObjectName(QStringLiteral("chatSubtitle"));
    setInk(*subtitle_, Palette::secondary);
    for (QLabel* label : {title_, subtitle_})
        lines->addWidget(label);
    row->addLayout(lines, 1);
    // The callbacks are matched by position: download, reveal, changes. The download goes through
    // choose, so the header's button and the menu item share one check for a sheet that is already
    // open.
    headerControls_ = new ChatHeaderControls({[this] { choose(ProjectMenuItem::DownloadProject); },
        [this] { revealProjectFolder(); }, [this] { model_->toggleChanges(); }});
    row->addWidget(headerControls_, 0, Qt::AlignVCenter);
    // The names' share is 2 × 28 of padding, 12 of spacing and 140 for the words themselves: 208
    // px in which the buttons' words have no part.
    headerControls_->fitWithin(*box, 2 * chatSidePadding + row->spacing() + minimumTitleWidth);
    return box;
}

QWidget* ChatScreenView::errorLine()
{
    errorRow_ = new QWidget;
    errorRow_->setObjectName(QStringLiteral("chatErrorLine"));
    auto* row = new QHBoxLayout(errorRow_);
    row->setContentsMargins(chatSidePadding, 6, chatSidePadding, 6);
    row->setSpacing(6);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("chatErrorIcon"));
    setSymbolPixmap(*icon, "exclamationmark.circle", Palette::danger, 12);
    row->addWidget(icon, 0, Qt::AlignTop);
    errorText_ = new QLabel;
    errorText_->setObjectName(QStringLiteral("chatError"));
    // Angle brackets in an error message are shown as they are and not read as markup.
    errorText_->setTextFormat(Qt::PlainText);
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorText_->setFont(Theme::get().font(12));
    setInk(*errorText_, Palette::danger);
    row->addWidget(errorText_, 1);
    // The holder that centres the row is what goes into the column. render hides that holder, the
    // parent of errorRow_, so an absent error takes up no height.
    return centredColumn(errorRow_, chatLineWidth + 2 * chatSidePadding);
}

QPushButton* ChatScreenView::returnButton(const char* objectName)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(chatSidePadding, 2, chatSidePadding, 2);
    auto* button = new QPushButton(QString::fromUtf8(ChatScreenViewModel::returnToInput));
    button->setObjectName(QString::fromUtf8(objectName));
    button->setAccessibleName(button->text());
    button->setFont(Theme::get().font(11));
    row->addWidget(button);
    row->addStretch(1);
    return button;
}

// Needs the model and the composer state, both of which it reads while building. The project
// button and one menu slot form the leading group, the agent's label and another slot the trailing
// one; the slots stay empty until setSettingsMenus fills them.
QWidget* ChatScreenView::composerCard()
{
    auto* accessory = new QWidget;
    auto* before = new QHBoxLayout(accessory);
    before->setContentsMargins(0, 0, 0, 0);
    before->setSpacing(14);
    projectMenu_ = new ProjectMenuButton([this](ProjectMenuItem item) { choose(item); });
    projectMenu_->hide();
    before->addWidget(projectMenu_);
    auto* leading = new QWidget;
    leadingMenus_ = menuSlotRow(leading, QStringLiteral("settingsMenusLeadingSlot"));
    before->addWidget(leading);
    auto* trailing = new QWidget;
    auto* after = new QHBoxLayout(trailing);
    after->setContentsMargins(0, 0, 0, 0);
    after->setSpacing(14);
    const auto& summary = model_->summary();
    after->addWidget(new AgentLabel(summary.agentId, shownName(summary.agentName)));
    auto* menus = new QWidget;
    trailingMenus_ = menuSlotRow(menus, QStringLiteral("settingsMenusTrailingSlot"));
    after->addWidget(menus);
    card_ = new ComposerCardView(*composer_, context_.worker,
        {QString::fromUtf8(ChatScreenViewModel::placeholder), ChatScreenViewModel::minimumEditorHeight}, accessory,
        trailing, column_);
    card_->setOnSend([this] { model_->send(); });
    card_->setOnStop([this] { model_->stop(); });
    card_->setOnPreview([this](const std::filesystem::path& file) { FilePreviewDialog::present(context_, window(), file); });
    return card_;
}

void ChatScreenView::follow()
{
    // A context may come without a feed; the screen then receives no timeline operations from
    // here.
    if (!context_.feed)
        return;
    context_.feed->followTimeline(sessionId_, this,
        [this](const std::vector<AmbrelProtocol::TimelineOp>& operations) { model_->apply(operations); });
}

void ChatScreenView::setSettingsMenus(QWidget* leading, QWidget* trailing)
{
    // Both slots are replaced at every call, so passing null for one side clears that side.
    replaceSlotContent(*leadingMenus_, leading);
    replaceSlotContent(*trailingMenus_, trailing);
    // The old menus were deleted with their places in the tab order, so the chain is laid again to
    // take in the new ones.
    card_->chainFocus(returnDraft_);
}

void ChatScreenView::setSyncStatusRow(QWidget* row)
{
    replaceSlotContent(*syncStatusSlot_, row);
    // Set here as well as in render, which stops early while the look is unchanged and would leave
    // a newly placed row hidden.
    syncStatusSlot_->parentWidget()->setVisible(row && isRemote());
}

void ChatScreenView::showError(const QString& text)
{
    model_->showError(text.toStdString());
}

void ChatScreenView::showDiff(std::vector<AmbrelProtocol::FileDiff> files)
{
    model_->showDiff(std::move(files));
}

void ChatScreenView::revealProjectFolder()
{
    // Whether the file manager came up is not ours to report.
    if (const auto& folder = model_->look().projectFolder)
        context_.revealer.reveal(*folder);
}

void ChatScreenView::choose(ProjectMenuItem item)
{
    switch (item) {
    case ProjectMenuItem::SyncDetails:
        // While a sheet is open, choosing the item again does nothing; the download below follows
        // the same rule.
        if (!syncSheet_)
            syncSheet_ = ProjectSyncView::present(context_, this);
        return;
    case ProjectMenuItem::ShowInFolder:
        revealProjectFolder();
        return;
    case ProjectMenuItem::DownloadProject:
        if (!downloadSheet_) {
            const auto& summary = model_->summary();
            downloadSheet_ = ProjectDownloadView::present(context_, this, summary.projectId, summary.projectName, "");
        }
        return;
    case ProjectMenuItem::ViewChanges:
        // A timeline row passes on the turn whose changes it wants to see; the menu names no turn.
        model_->openDiff(std::nullopt);
        return;
    }
}

MessageEditSheet* ChatScreenView::editSheet() const
{
    return editSheet_.data();
}

AlertBox* ChatScreenView::openAlert() const
{
    // Should several be open at once, the first in this order is returned: the confirmation, the
    // backup notice, then the failure.
    for (const auto& box : {rewindConfirmation_, backupNotice_, rewindFailure_}) {
        if (box)
            return box.data();
    }
    return nullptr;
}

void ChatScreenView::render()
{
    const auto look = model_->look();
    // Comes before the early return because rows have their own counter, displayGeneration: a
    // streamed reply can change them while the look stays equal.
    renderTranscript(look);
    if (shown_ == look)
        return;
    title_->setText(shownName(look.title));
    subtitle_->setText(shownLine(look.subtitle));
    // Shortened names read whole in their tooltips.
    setPlainToolTip(*title_, title_->text());
    setPlainToolTip(*subtitle_, subtitle_->text());
    errorRow_->parentWidget()->setVisible(look.error.has_value());
    const QString error = shownLines(look.error.value_or(""));
    errorText_->setText(error);
    errorText_->setAccessibleName(error);
    returnPending_->parentWidget()->setVisible(look.returnPendingRemoteMessage);
    returnDraft_->parentWidget()->setVisible(look.returnFailedDraft);
    returnPending_->setEnabled(look.returnEnabled);
    returnDraft_->setEnabled(look.returnEnabled);
    // Two conditions meet here: the look asks for the row, and setSyncStatusRow has put a widget
    // in the slot.
    syncStatusSlot_->parentWidget()->setVisible(look.syncStatusRow && syncStatusSlot_->count() > 0);
    card_->setRunning(look.composerRunning);
    card_->setBusy(look.composerBusy);
    card_->setCanSend(look.composerCanSend);
    headerControls_->render(look.projectControls);
    projectMenu_->setVisible(!look.projectControls.menuItems.empty());
    projectMenu_->render(look.projectControls.projectName, look.projectControls.menuItems);
    renderDiff(look);
    renderChanges(look);
    // Stored last, because renderTranscript and renderDiff read shown_ as the look before this
    // one.
    shown_ = look;
}

void ChatScreenView::renderTranscript(const ChatScreenLook& look)
{
    // Rows and state are compared separately: a new generation calls for a render, and so does a
    // change in the running flag or the pending status with the same rows.
    const bool rowsChanged = shownGeneration_ != model_->displayGeneration();
    const bool stateChanged = !shown_ || shown_->transcriptRunning != look.transcriptRunning
        || shown_->pendingStatus != look.pendingStatus;
    const bool rootChanged = !shown_ || shown_->projectFolder != look.projectFolder
        || shown_->allowLocalPreviews != look.allowLocalPreviews;
    if (rootChanged) {
        // The folder and the preview setting go in before the rows, so a render further down
        // already works with them. A change in these two alone does not reach that render.
        transcript_->setRoot(look.projectFolder);
        transcript_->setAllowLocalPreviews(look.allowLocalPreviews);
    }
    if (!rowsChanged && !stateChanged)
        return;
    shownGeneration_ = model_->displayGeneration();
    // The timeline change is asked for only when a render follows, so a pass that stops above
    // leaves it with the model.
    transcript_->render(model_->displayItems(), look.transcriptRunning, look.pendingStatus, model_->takeTimelineChange());
}

// The rewind flow's alerts and the edit sheet, each open while the model asks for it.
void ChatScreenView::renderChanges(const ChatScreenLook& look)
{
    // The model must have a rewind target while it asks for confirmation, as the target is read
    // unchecked. The closure keeps its own copy, so the answer applies to the message the alert
    // was opened for.
    if (look.confirmingRewind && !rewindConfirmation_) {
        rewindConfirmation_ = openRewindAlert(this, RewindAlert::confirmation(), [this, item = *model_->rewindTarget()](int button) {
            // Cleared before the model is called: the model can report a change at once and come
            // back through render, where a pointer still set would keep a new alert from opening.
            rewindConfirmation_ = nullptr;
            if (button == 0 || button == 1)
                model_->startRewind(item, button == 1);
            else
                model_->cancelRewind();
        });
    }
    if (look.codeBackup && !backupNotice_) {
        // The look belongs to the current render pass and is gone when the alert closes, so the
        // closure carries a copy of the backup.
        backupNotice_ = openRewindAlert(this, RewindAlert::backupNotice(*look.codeBackup), [this, backup = *look.codeBackup](int button) {
            backupNotice_ = nullptr;
            if (button == 0)
                Clipboard::copy(QString::fromStdString(backup));
            // Reached after button 0 as well: copying the backup also ends the notice.
            model_->dismissCodeBackup();
        });
    }
    if (look.rewindError && !rewindFailure_) {
        rewindFailure_ = openRewindAlert(this, RewindAlert::failure(*look.rewindError), [this](int) {
            rewindFailure_ = nullptr;
            // The model has to drop the error here, or the next render would open the alert again.
            model_->dismissRewindError();
        });
    }
    if (look.editing && !editSheet_) {
        // Copied for the sheet's callbacks, which run later, when the model may no longer hold
        // this message.
        const auto item = *model_->editingMessage();
        const auto status = model_->summary().status;
        // A waiting session counts as running for the sheet. The value is taken when the sheet
        // opens, so a later change of status does not alter it.
        const bool running = status == AmbrelProtocol::SessionStatus::Running || status == AmbrelProtocol::SessionStatus::Waiting;
        editSheet_ = MessageEditSheet::present(this, item, running,
            [this, item](std::string text, std::string operationId, std::function<void(ChatSessionPort::Failure)> done) {
                model_->submitEdit(item, std::move(text), std::move(operationId), std::move(done));
            },
            [this] {
                editSheet_ = nullptr;
                model_->closeEdit();
            });
    }
}

void ChatScreenView::renderDiff(const ChatScreenLook& look)
{
    // The files follow the revision even while the panel is hidden, so it has the current ones
    // when it opens.
    if (!shown_ || shown_->diffRevision != look.diffRevision)
        diffPanel_->setFiles(model_->diffFiles());
    // True in the one pass that takes the panel from hidden to shown, which includes a first
    // render that already shows it.
    const bool opening = look.showDiff && (!shown_ || !shown_->showDiff);
    // Closed while the hand was in it, the panel gives the keys back to the composer rather
    // than to whatever follows it in the window.
    const bool closingWithFocus = !look.showDiff && diffPanel_->isVisible() && diffPanel_->isAncestorOf(window()->focusWidget());
    // The focus was examined before this line because hiding the panel takes the focus out of it,
    // and the test would then fail.
    diffPanel_->setVisible(look.showDiff);
    if (closingWithFocus)
        card_->editor()->setFocus(Qt::OtherFocusReason);
    // The chat's minimum is lowered before the sizes are set below, since the splitter does not
    // make a side narrower than its minimum.
    column_->setMinimumWidth(look.showDiff ? chatMinimumBesideDiff : ChatScreenView::minimumWidth);
    // The hand goes to what it opened.
    if (opening)
        diffPanel_->setFocus(Qt::OtherFocusReason);
    if (!opening || diffSized_)
        return;
    // The ideal width is applied at the first opening alone; later openings keep the width the
    // user has dragged the panel to.
    diffSized_ = true;
    // A splitter 1200 px wide is divided into 740 and 460. One that is narrower, or not laid out
    // yet, is treated as wide enough for both, so the chat's share does not fall below
    // minimumWidth; Qt then scales the two sizes to the real width.
    const int total = std::max(split_->width(), ChatScreenView::minimumWidth + diffIdealWidth);
    split_->setSizes({total - diffIdealWidth, diffIdealWidth});
}

} // namespace Ambrel::UI
