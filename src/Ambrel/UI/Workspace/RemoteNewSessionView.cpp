/*
 * Builds the screen that sends a first message to a Proxy and keeps its widgets in step with a
 * model. Input from the form, the mirror watches and the buttons changes `model_`, then `render()`
 * copies the model and the mirrored state into the widgets. Preparation is driven by a key:
 * `followPreparationKey()` compares the model's key with the last one followed and replaces the
 * run when they differ. A send takes the draft out of the composer, starts the task and keeps a
 * snapshot, which `returnMessageToInput()` restores after a failure. Model work runs through
 * `context_.actions`, and its results come back to handlers here.
 */
#include "Ambrel/UI/Workspace/RemoteNewSessionView.hpp"

#include "Ambrel/Proxy/ProxyRouting.hpp"
#include "Ambrel/UI/Chat/PendingMessagePreview.hpp"
#include "Ambrel/UI/Chat/PendingSettingsMenus.hpp"
#include "Ambrel/UI/Kit/AgentIcon.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"
#include "Ambrel/UI/MainWindow/NewSessionLandingView.hpp"
#include "Ambrel/UI/MainWindow/ProjectPicker.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Workspace/RemoteSessionSetupView.hpp"
#include "Ambrel/UI/Workspace/WorkspaceText.hpp"
#include "Ambrel/UIModels/Chat/PendingMessagePreviewModel.hpp"
#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace Ambrel::UI {

namespace {

constexpr int agentIconSide = 14;
// The pause between two looks at whether another synchronisation still runs.
constexpr std::chrono::milliseconds quietPoll{150};

using Form = PreparationStatusViewModel::Form;

// Waits while a remote task's preparation, the synchronizer or a pull-back runs, then prepares
// the folder with the Proxy. A cancellation ends either wait.
asio::awaitable<void> prepareWhenQuiet(App::AppModel& model, std::filesystem::path folder)
{
    // The flag is polled, so the start can lag behind the end of the other work by up to one
    // pause. If that work ends after 200 ms, the looks at 0 and 150 ms find it busy and the one at
    // about 300 ms goes on. A cancelled pause throws out of the loop, so the preparation below
    // isn't reached.
    while (model.remoteTaskWorkflow().isRemoteSyncBusy()) {
        asio::steady_timer pause(model.mainStrand(), quietPoll);
        co_await pause.async_wait(asio::use_awaitable);
    }
    // Follows the last look directly, with no pause between them in which another synchronisation
    // could be let in.
    co_await model.remoteTaskWorkflow().prepareRemoteProject(std::move(folder));
}

QString text(const std::string& value) { return QString::fromStdString(value); }

} // namespace

// Widgets are made first, then the model is filled, then the watches are set, because each of the
// later steps may end in `render()`. Without a `creationReceiver` the screen itself is the
// receiver, and `onCreated` is then skipped once the screen is destroyed.
RemoteNewSessionView::RemoteNewSessionView(UIContext& context, LandingRequests& landing,
    std::optional<std::string> preferredProjectID, std::optional<std::string> groupId,
    std::function<void(const std::string&)> onCreated, Platform::UserDefaults& defaults, QObject* creationReceiver,
    QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , onCreated_(std::move(onCreated))
    , defaults_(defaults)
    , creationReceiver_(creationReceiver ? creationReceiver : this)
{
    setObjectName(QStringLiteral("remoteNewSession"));
    model_.groupId = std::move(groupId);

    // The form gets this object as its `NewSessionPort` and asks it for the title, the composer's
    // folder and landing requests. `buildAgentButton()` runs as an argument, while `form_` is
    // still null, so it must not use the form.
    form_ = new NewSessionForm(context, landing, defaults, *this, buildAgentButton());
    // Stop is given an empty action: while the card shows busy, pressing it ends neither a
    // preparation nor a start.
    form_->card()->setOnStop([] {});
    form_->addAbove(buildSetupPanel());
    form_->addAbove(buildStatus());
    // The preview is made with the first send's message.
    pendingSlot_ = new QWidget;
    pendingSlot_->setObjectName(QStringLiteral("pendingMessage"));
    auto* previewLayout = new QVBoxLayout(pendingSlot_);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    form_->addAbove(pendingSlot_);
    startingRow_ = new QWidget;
    auto* starting = new QHBoxLayout(startingRow_);
    starting->setContentsMargins(24, 0, 24, 0);
    starting->setSpacing(8);
    auto* spinner = new QProgressBar;
    // An empty range makes the bar a moving busy indicator, as a start has no measurable progress.
    spinner->setRange(0, 0);
    spinner->setFixedSize(48, 8);
    spinner->setTextVisible(false);
    starting->addWidget(spinner);
    startingText_ = workspaceText({}, 12, QFont::Normal, Palette::secondary, Selectable::Yes);
    starting->addWidget(startingText_, 1);
    form_->addAbove(startingRow_);
    errorLine_ = workspaceText({}, 12, QFont::Normal, Palette::danger, Selectable::Yes);
    errorLine_->setObjectName(QStringLiteral("sendError"));
    errorLine_->setContentsMargins(24, 0, 24, 0);
    form_->addAbove(errorLine_);
    returnButton_ = new QPushButton(QStringLiteral("Return message to input"));
    returnButton_->setFont(Theme::get().font(12));
    connect(returnButton_, &QPushButton::clicked, this, &RemoteNewSessionView::returnMessageToInput);
    auto* returnRow = new QWidget;
    auto* returnLine = new QHBoxLayout(returnRow);
    returnLine->setContentsMargins(0, 0, 0, 0);
    returnLine->addWidget(returnButton_);
    returnLine->addStretch(1);
    form_->addAbove(returnRow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form_);

    connect(form_, &NewSessionForm::titleChanged, this, &RemoteNewSessionView::titleChanged);
    // A landing request can change the model through `applyLandingRequest()`, so the preparation
    // key is compared again before drawing.
    connect(form_, &NewSessionForm::landed, this, [this] {
        followPreparationKey();
        render();
    });
    // "Return message to input" follows whether the composer holds anything; a message given
    // back waits for an empty one.
    form_->draft().observe([this](ComposerField) {
        takeReturnedMessage();
        render();
    });
    // The agents' icons are drawn in the theme's colours.
    connect(&Theme::get(), &Theme::appearanceChanged, this, [this] {
        // The menu's model holds no colours and would compare equal after a theme change.
        // Forgetting the shown one makes `renderAgentMenu()` draw the icons again.
        agentMenuShown_.reset();
        render();
    });

    // The order matters: the preferred project goes in first, the remembered agent is restored
    // next, and the landing request is taken last, so it is applied to a model that is already
    // filled.
    model_.appear(context.mirror.state(), preferredProjectID);
    restoreAgent();
    form_->takeLandingRequest();
    context.mirror.watch({ModelField::RemoteHost}, this, [this](const ModelState&) { restoreAgent(); });
    context.mirror.watch({ModelField::ReturnedNewSessionMessages}, this, [this](const ModelState&) {
        takeReturnedMessage();
        render();
    });
    takeReturnedMessage();
    // `RemoteHost` is watched here as well as above: that watch restores the agent, while this one
    // follows the preparation key. The fields listed are inputs to the key or to what `render()`
    // shows.
    context.mirror.watch({ModelField::RemoteHost, ModelField::UpstreamProxyPairing, ModelField::Host,
                             ModelField::Sync, ModelField::LocalDeviceId, ModelField::RemoteSyncBusy},
        this, [this](const ModelState&) {
            followPreparationKey();
            render();
        });
}

// The form is deleted by hand because `~QWidget` would delete it as a child only after `model_`
// and the other members are destroyed. Cancelling first ends a preparation that is still waiting
// or running for this screen.
RemoteNewSessionView::~RemoteNewSessionView()
{
    preparation_.cancel();
    // The form calls back into this screen's model, which goes with this object's members.
    delete form_;
}

// Lays out the panel once and leaves the sentence and agent lines empty; `renderSetupPanel()`
// fills them and decides whether the panel shows.
QWidget* RemoteNewSessionView::buildSetupPanel()
{
    auto* panel = new CardFrame(12, Palette::warningBackground, std::nullopt);
    panel->setObjectName(QStringLiteral("setupPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    auto* heading = new QHBoxLayout;
    auto* symbol = new QLabel;
    setSymbolPixmap(*symbol, "exclamationmark.circle", Palette::ink, 14);
    heading->addWidget(symbol);
    heading->addWidget(workspaceText(QStringLiteral("Setup required on Proxy"), 14, QFont::DemiBold), 1);
    column->addLayout(heading);
    setupSentence_ = workspaceText({}, 13);
    column->addWidget(setupSentence_);
    setupAgentLines_ = new QVBoxLayout;
    column->addLayout(setupAgentLines_);
    auto* buttons = new QHBoxLayout;
    auto* review = new QPushButton(QStringLiteral("Review Setup"));
    connect(review, &QPushButton::clicked, this, &RemoteNewSessionView::reviewSetup);
    auto* refresh = new QPushButton(QStringLiteral("Refresh Proxy"));
    connect(refresh, &QPushButton::clicked, this, [this] {
        // Runs with no owner and no result handler, so it isn't tied to this screen. A changed
        // host record reaches the panel through the watch on `RemoteHost`.
        context_.actions.run<void>("refresh proxy catalogue", nullptr,
            [](App::AppModel& model) -> asio::awaitable<void> { co_await model.routing().refreshProxyStatus(true); });
    });
    buttons->addWidget(review);
    buttons->addWidget(refresh);
    buttons->addStretch(1);
    column->addLayout(buttons);
    setupPanel_ = panel;
    return panel;
}

// One widget serves the progress, prepared and failed forms. All parts are made here, and
// `renderStatus()` shows those that fit the current form.
QWidget* RemoteNewSessionView::buildStatus()
{
    status_ = new QWidget;
    status_->setObjectName(QStringLiteral("preparationStatus"));
    status_->setMaximumWidth(NewSessionLandingView::columnWidth);
    auto* column = new QVBoxLayout(status_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    statusProgress_ = new QProgressBar;
    statusProgress_->setTextVisible(false);
    statusProgress_->setFixedHeight(8);
    column->addWidget(statusProgress_);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    statusMark_ = new QLabel;
    setSymbolPixmap(*statusMark_, "checkmark.circle.fill", Palette::success, 12);
    markDecorative(statusMark_);
    line->addWidget(statusMark_, 0, Qt::AlignVCenter);
    statusText_ = workspaceText({}, 12, QFont::Normal, Palette::ink, Selectable::Yes);
    statusText_->setObjectName(QStringLiteral("preparationText"));
    line->addWidget(statusText_, 1);
    column->addLayout(line);
    statusCount_ = workspaceText({}, 12, QFont::Normal, Palette::secondary);
    column->addWidget(statusCount_);
    statusNote_ = workspaceText(QString::fromUtf8(PreparationStatusViewModel::unlockNote), 12, QFont::Normal,
        Palette::secondary);
    column->addWidget(statusNote_);
    retry_ = new QPushButton(QStringLiteral("Retry Sync"));
    connect(retry_, &QPushButton::clicked, this, &RemoteNewSessionView::retrySync);
    column->addWidget(retry_, 0, Qt::AlignLeft);
    return status_;
}

// The button opens the menu itself, at its lower left corner, and the menu belongs to the screen
// rather than the button. Label, icon and entries come later from `renderAgentMenu()`.
QToolButton* RemoteNewSessionView::buildAgentButton()
{
    agentButton_ = new QToolButton;
    agentButton_->setObjectName(QStringLiteral("remoteAgentMenu"));
    agentButton_->setAutoRaise(true);
    agentButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    agentButton_->setIconSize(QSize(agentIconSide, agentIconSide));
    agentMenu_ = new QMenu(this);
    connect(agentButton_, &QToolButton::clicked, this,
        [this] { agentMenu_->popup(agentButton_->mapToGlobal(agentButton_->rect().bottomLeft())); });
    return agentButton_;
}

QString RemoteNewSessionView::title() const
{
    return form_->title();
}

// Answers the form through `NewSessionPort` from the given state; the public `title()` asks the
// form instead.
std::string RemoteNewSessionView::title(const ModelState& state) const
{
    return model_.title(state.host);
}

// Gives the composer the project's folder on this computer. The form doesn't learn of a new
// project by itself, so code here that changes it calls `updateComposerRoot()` afterwards.
std::optional<std::filesystem::path> RemoteNewSessionView::composerRoot(const ModelState& state) const
{
    return model_.localFolder(state);
}

std::optional<std::string> RemoteNewSessionView::applyLandingRequest(const LandingRequest& request, bool draftIsEmpty)
{
    return model_.applyLandingRequest(request, draftIsEmpty);
}

// Offers the model the agent stored for this Proxy and writes the model's agent back when the
// model answers true. It runs again at each change of the host record, since the agents on offer
// may have changed with it.
void RemoteNewSessionView::restoreAgent()
{
    const ModelState& state = context_.mirror.state();
    if (model_.restoreAgent(state, RemoteNewSessionModel::rememberedAgent(defaults_, state)))
        model_.rememberAgent(defaults_, state);
    form_->updateComposerRoot();
    render();
}

// Choosing the current project again returns early, so it disturbs neither the composer nor a
// running preparation. A new one moves the composer's folder first, then replaces the preparation,
// then draws the result.
void RemoteNewSessionView::chooseProject(const std::string& projectId)
{
    if (model_.project == projectId)
        return;
    model_.project = projectId;
    form_->updateComposerRoot();
    followPreparationKey();
    render();
}

// The choice is stored at once, not at the first send, so it is kept even if no message goes out.
void RemoteNewSessionView::chooseAgent(const std::string& agentId)
{
    if (model_.agent == agentId)
        return;
    model_.agent = agentId;
    model_.rememberAgent(defaults_, context_.mirror.state());
    render();
}

// `followPreparationKey()` starts a run only for a key other than the last, so a retry takes
// effect through the different key the model gives after `retryPreparation()`.
void RemoteNewSessionView::retrySync()
{
    model_.retryPreparation();
    followPreparationKey();
    render();
}

void RemoteNewSessionView::reviewSetup()
{
    RemoteSessionSetupView::present(context_, this);
}

// A new key cancels the run of the old one and starts its own.
void RemoteNewSessionView::followPreparationKey()
{
    const std::string key = model_.preparationKey(context_.mirror.state());
    if (preparationKey_ == key)
        return;
    // Stored before the run starts, so repeated calls from the watches return early even if the
    // run fails or none was needed. Going from project A to B stores B's key, cancels A's run and
    // begins B's; the next watch finds B's key and does nothing.
    preparationKey_ = key;
    preparation_.cancel();
    // Clears the old handle because `startPreparation()` may return without setting a new one.
    preparation_ = {};
    startPreparation();
}

void RemoteNewSessionView::startPreparation()
{
    // The model decides whether the current selection needs a run and notes that it has begun. No
    // value means there is nothing to start.
    const auto run = model_.beginPreparation(context_.mirror.state());
    if (!run)
        return;
    preparation_ = context_.actions.run<void>(
        "prepare remote project", this,
        [folder = run->folder](App::AppModel& model) { return prepareWhenQuiet(model, folder); },
        [this, key = run->key](ActionResult<void> result) {
            // Reports the key the run began with, not the current one, so the model can tell a
            // late result of an earlier selection from the one it waits for. A cancellation is
            // passed on apart from an error.
            model_.finishPreparation(key, context_.mirror.state(),
                RemoteNewSessionModel::PreparationOutcome{result.cancelled, result.error});
            render();
        });
}

// The model is the gate: without a start value nothing is touched and the draft stays. Otherwise
// the draft is read in two forms before it is cleared: the prompt input goes to the task and the
// preview, the snapshot is kept for giving the message back.
void RemoteNewSessionView::send()
{
    const ModelState& state = context_.mirror.state();
    const auto start = model_.send(state, form_->draftIsEmpty());
    if (!start)
        return;
    auto input = form_->draft().makePromptInput();
    auto snapshot = std::make_shared<ComposerState::DraftSnapshot>(form_->draft().makeDraftSnapshot());
    showPendingMessage(input);
    form_->draft().clear();
    // Only one failed draft is held, so a new send gives up the one before it.
    failedDraft_.reset();
    render();
    // The new session reaches the presenter on its GUI thread, even once this screen is gone.
    auto created = [receiver = creationReceiver_, onCreated = onCreated_](const std::string& sessionId) {
        // Posted to the application object because the receiver may be gone by then. The
        // `QPointer` is checked on delivery, on the GUI thread, and a receiver deleted in the
        // meantime means `onCreated` isn't called. The lambdas hold copies and never use `this`.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [receiver, onCreated, sessionId] {
                if (receiver)
                    onCreated(sessionId);
            },
            Qt::QueuedConnection);
    };
    context_.actions.run<void>(
        "start remote task", this,
        [start = *start, input, groupId = model_.groupId, created](App::AppModel& model) -> asio::awaitable<void> {
            co_await model.remoteTaskWorkflow().startRemoteTask(
                start.folder, start.projectId, start.agentId, input, groupId, created);
        },
        [this, snapshot](ActionResult<void> result) {
            // The snapshot becomes the failed draft only on an error; after a success it is
            // released with this handler.
            model_.finishSend(result.error);
            if (result.error)
                failedDraft_ = *snapshot;
            render();
        });
}

// The preview widget is made once and reused, but each send gives its item a new id. Whether the
// slot is visible is left to `render()`.
void RemoteNewSessionView::showPendingMessage(const AmbrelProtocol::PromptInput& input)
{
    const auto item = PendingMessagePreviewModel::makeItem(PendingMessagePreviewModel::newItemId(), input, context_.now());
    if (preview_) {
        preview_->setItem(item);
        return;
    }
    preview_ = new PendingMessagePreview(context_, item);
    pendingSlot_->layout()->addWidget(preview_);
}

// Needs an empty composer, so a returned message can't overwrite what the user is typing; the
// draft's observer tries again once it is emptied. The workflow is told to let go of the message,
// by id, only after the composer has it.
void RemoteNewSessionView::takeReturnedMessage()
{
    const auto message = model_.takeReturnedMessage(context_.mirror.state(), form_->draftIsEmpty());
    if (!message)
        return;
    form_->draft().loadPromptInput(message->input);
    context_.actions.post("take returned message", [id = message->id](App::AppModel& model) {
        model.remoteTaskWorkflow().takeReturnedMessage(id);
    });
}

void RemoteNewSessionView::returnMessageToInput()
{
    // The snapshot is checked first, so the model isn't asked to give back a message when there is
    // nothing to restore.
    if (!failedDraft_ || !model_.returnMessageToInput(form_->draftIsEmpty()))
        return;
    form_->draft().restoreDraft(*failedDraft_);
    failedDraft_.reset();
    render();
}

void RemoteNewSessionView::render()
{
    // Calls can arrive while the constructor is still building. `returnButton_` is the last widget
    // made of those drawn here, so once it exists the others do too.
    if (!form_ || !returnButton_)
        return;
    const ModelState& state = context_.mirror.state();
    renderSetupPanel(state);
    renderStatus(state);
    renderAgentMenu(state);
    pendingSlot_->setVisible(model_.hasPendingMessage);
    startingRow_->setVisible(model_.sending);
    const std::string status = state.sync ? state.sync->status : "";
    // Shows the synchroniser's own status line while it has one, and the fixed sentence when there
    // is no sync state or its status is empty.
    startingText_->setText(status.empty() ? QStringLiteral("Starting conversation\u2026") : shownLine(status));
    errorLine_->setVisible(model_.error.has_value());
    errorLine_->setText(shownLines(model_.error.value_or("")));
    returnButton_->setVisible(model_.hasFailedDraft);
    returnButton_->setEnabled(model_.canReturnMessage(form_->draftIsEmpty()));
    form_->projectPicker()->setProjectId(model_.project);
    form_->card()->setBusy(model_.busy(state));
    form_->card()->setCanSend(model_.canSend(state));
    form_->setPickersEnabled(!model_.busy(state));
    form_->setAgentId(model_.agent);
    form_->trailingSettings()->setEnabled(model_.agentChoiceOpen());
}

void RemoteNewSessionView::renderSetupPanel(const ModelState& state)
{
    const bool ready = RemoteNewSessionModel::proxyReady(state);
    setupPanel_->setVisible(!ready);
    if (ready)
        return;
    const auto panel = RemoteSetupPanelViewModel::make(state.remoteHost);
    // `render()` also runs on draft edits. Rebuilding only on a difference keeps the selectable
    // agent lines, and any selection in them, in place.
    if (setupShown_ == panel)
        return;
    setupShown_ = panel;
    setupSentence_->setText(shownLines(panel.sentence));
    // `takeAt()` hands over the layout item but doesn't delete its widget, so both are deleted;
    // otherwise the old lines would stay on the panel.
    while (auto* item = setupAgentLines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& line : panel.agentLines)
        setupAgentLines_->addWidget(workspaceText(shownLine(line), 12, QFont::Normal, Palette::ink, Selectable::Yes));
}

void RemoteNewSessionView::renderStatus(const ModelState& state)
{
    const auto status = PreparationStatusViewModel::make(state, model_);
    status_->setVisible(status.form != Form::None);
    const bool progress = status.form == Form::Progress;
    statusProgress_->setVisible(progress);
    // A known fraction is shown in thousandths and cut, not rounded: 0.4567 gives 456 of 1000.
    // Without one the range 0 to 0 turns the bar into a busy indicator, so the range has to be set
    // again each time.
    if (status.fraction) {
        statusProgress_->setRange(0, 1000);
        statusProgress_->setValue(int(*status.fraction * 1000));
    } else {
        statusProgress_->setRange(0, 0);
    }
    statusText_->setText(shownLines(status.text));
    setInk(*statusText_, status.form == Form::Failed ? Palette::danger
            : status.form == Form::Prepared       ? Palette::success
                                                  : Palette::ink);
    statusMark_->setVisible(status.form == Form::Prepared);
    statusCount_->setVisible(status.countLine.has_value());
    statusCount_->setText(shownLine(status.countLine.value_or("")));
    statusNote_->setVisible(progress);
    retry_->setVisible(status.form == Form::Failed);
}

void RemoteNewSessionView::renderAgentMenu(const ModelState& state)
{
    const auto menu = RemoteAgentMenuViewModel::make(state, model_.agent, model_.sending);
    agentButton_->setEnabled(menu.enabled);
    // An equal menu is left alone, so that drawing the screen again doesn't clear a menu the user
    // has open.
    if (agentMenuShown_ == menu)
        return;
    agentMenuShown_ = menu;
    agentButton_->setText(text(menu.label));
    agentButton_->setAccessibleName(text(menu.label));
    agentButton_->setIcon(agentIconImage(menu.agentId, agentIconSide));
    agentMenu_->clear();
    // The explanation is a disabled entry, so it can be read but not chosen.
    if (!menu.emptyText.empty())
        agentMenu_->addAction(text(menu.emptyText))->setEnabled(false);
    for (const auto& entry : menu.entries) {
        QAction* action = agentMenu_->addAction(agentIconImage(entry.agentId, agentIconSide), text(entry.title));
        // The id is copied, since `menu` ends with this call. `clear()` deletes the old actions,
        // and their connections go with them.
        connect(action, &QAction::triggered, this, [this, id = entry.agentId] { chooseAgent(id); });
    }
}

} // namespace Ambrel::UI
