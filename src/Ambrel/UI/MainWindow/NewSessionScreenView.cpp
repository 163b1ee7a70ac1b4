/*
 * Connects a session model, a composer draft and the widgets that show them. Choices from the
 * pickers, landing requests and defaults change model_ first, and renderPickers() then pushes the
 * result to the pickers, the settings menus and the card. Changes of the mirrored host and agents
 * refresh the title, the composer root and the agent note. submit() takes the draft out of the
 * composer, runs the start as an action and settles the outcome in a callback that may find the
 * screen gone.
 */
#include "Ambrel/UI/MainWindow/NewSessionScreenView.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/UI/Chat/PendingSettingsMenus.hpp"
#include "Ambrel/UI/Kit/FilePreviewDialog.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Composer/ComposerBackground.hpp"
#include "Ambrel/UI/MainWindow/AgentPicker.hpp"
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"
#include "Ambrel/UI/MainWindow/NewSessionLandingView.hpp"
#include "Ambrel/UI/MainWindow/ProjectPicker.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/MainWindow/LandingRequest.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QVBoxLayout>


namespace Ambrel::UI {

namespace {

constexpr const char* placeholder = "How can I help you today?";
constexpr double minimumEditorHeight = 100;

// The composer's background work, on the context's worker.
ComposerServices composerServices(UIContext& context, QObject* receiver, const Platform::UserDefaults& defaults)
{
    // The services keep a pointer to `defaults`, so it must outlive the composer that uses them.
    auto services = backgroundComposerServices(context.actions, context.worker, receiver);
    services.defaults = &defaults;
    return services;
}

} // namespace

// Widgets are built before the observers are registered, because the callbacks render into them.
// `landing` and `defaults` are held by reference and must outlive the screen. Without a
// `creationReceiver` the screen itself receives the result of a start.
NewSessionScreenView::NewSessionScreenView(UIContext& context, LandingRequests& landing,
    std::optional<std::string> groupId, std::function<void(const std::string&)> onCreated,
    Platform::UserDefaults& defaults, QObject* creationReceiver, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , landing_(landing)
    , onCreated_(std::move(onCreated))
    , defaults_(defaults)
    , creationReceiver_(creationReceiver ? creationReceiver : this)
    , model_(NewSessionScreenModel::make(std::move(groupId),
          Store::lastSelectedAgent(defaults, NewSessionScreenModel::agentScope)))
    , draft_(std::make_unique<ComposerState>(composerServices(context, this, defaults)))
{
    setObjectName(QStringLiteral("newSessionScreen"));
    projectPicker_ = new ProjectPicker(context, [this](const std::string& id) { chooseProject(id); });
    agentPicker_ = new AgentPicker(context, [this](const std::string& id) { chooseAgent(id); });
    leadingSettings_ = new PendingSettingsMenus(context, defaults, PendingSettingsMenus::Side::Leading);
    trailingSettings_ = new PendingSettingsMenus(context, defaults, PendingSettingsMenus::Side::Trailing);
    auto* accessory = new QWidget;
    auto* leading = new QHBoxLayout(accessory);
    leading->setContentsMargins(0, 0, 0, 0);
    leading->setSpacing(14);
    leading->addWidget(projectPicker_);
    leading->addWidget(leadingSettings_);
    auto* trailing = new QWidget;
    auto* after = new QHBoxLayout(trailing);
    after->setContentsMargins(0, 0, 0, 0);
    after->setSpacing(14);
    after->addWidget(agentPicker_);
    after->addWidget(trailingSettings_);

    // The landing view needs its content at construction, while the card needs the landing view's
    // page. The empty holder breaks that circle: it goes in first and gets the card afterwards.
    auto* holder = new QWidget;
    landingView_ = new NewSessionLandingView(holder, [this](QuickStartPrompt prompt) { draft_->selectQuickStart(prompt); });
    card_ = new ComposerCardView(*draft_, context_.worker, {QString::fromUtf8(placeholder), minimumEditorHeight}, accessory, trailing,
        landingView_->page());
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(card_);
    agentNote_ = new WrapLabel;
    agentNote_->setObjectName(QStringLiteral("agentNote"));
    // In line with the card's edge, not its shadow's.
    agentNote_->setContentsMargins(ComposerCardView::sideMargin, 0, ComposerCardView::sideMargin, 0);
    agentNote_->setFont(Theme::get().font(12));
    setInk(*agentNote_, Palette::secondary);
    agentNote_->hide();
    holderLayout->addWidget(agentNote_);
    loadError_ = new WrapLabel;
    loadError_->setObjectName(QStringLiteral("loadModelsError"));
    loadError_->setContentsMargins(ComposerCardView::sideMargin, 0, ComposerCardView::sideMargin, 0);
    loadError_->setFont(Theme::get().font(12));
    setInk(*loadError_, Palette::danger);
    loadError_->hide();
    holderLayout->addWidget(loadError_);
    // Either side can report a change, and renderLoadError() looks at both each time.
    for (auto* settings : {leadingSettings_, trailingSettings_})
        connect(settings, &PendingSettingsMenus::loadErrorChanged, this, &NewSessionScreenView::renderLoadError);
    card_->setOnSend([this] { submit(); });
    card_->setOnPreview([this](const std::filesystem::path& file) { FilePreviewDialog::present(context_, window(), file); });
    // Reading order: the card, then the suggestions below it.
    QWidget* last = card_->chainFocus();
    for (auto* chip : landingView_->chips()) {
        QWidget::setTabOrder(last, chip);
        last = chip;
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(landingView_);

    // The callback captures this, so the destructor has to give the token back.
    landingToken_ = landing_.observe([this] { applyLandingRequest(); });
    context.mirror.watch({ModelField::Agents}, this, [this](const ModelState&) { renderAgentNote(); });
    context.mirror.watch({ModelField::Host}, this, [this](const ModelState&) {
        // The host state can change without touching the title, so the signal goes out only when
        // the text differs from the last one announced.
        const QString title = this->title();
        if (title != title_) {
            title_ = title;
            emit titleChanged();
        }
        updateComposerRoot();
    });
    // A request may already have been waiting before this screen began to observe, so it is taken
    // here, ahead of the defaults.
    applyLandingRequest();
    applyDefaults();
}

NewSessionScreenView::~NewSessionScreenView()
{
    // Comes first, so that no landing request can call into a screen that is being taken apart.
    landing_.forget(landingToken_);
    // The views read the draft, which goes with this object's members before QWidget's own
    // destructor would delete them.
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
}

QString NewSessionScreenView::title() const
{
    return QString::fromStdString(model_.title(context_.mirror.state().host));
}

// Runs on each show, not just the first, so a screen that was hidden catches up with the current
// host state before the composer gets the focus.
void NewSessionScreenView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyDefaults();
    draft_->focus();
}

void NewSessionScreenView::applyDefaults()
{
    const bool agentChanged = model_.applyDefaults(context_.mirror.state().host);
    renderPickers();
    updateComposerRoot();
    // Stored only when the defaults changed the agent; otherwise the remembered choice stays
    // untouched.
    if (agentChanged)
        rememberAgent();
}

void NewSessionScreenView::applyLandingRequest()
{
    const auto request = landing_.current();
    if (!request)
        return;
    // The model hears whether the draft is empty, so it can take that into account. A returned
    // prompt replaces the draft's text; with none the text stays as it is.
    const auto prompt = model_.applyLandingRequest(*request, draftIsEmpty());
    renderPickers();
    updateComposerRoot();
    if (prompt)
        draft_->setText(*prompt);
    // Marks the request as used. Left in place, it would be applied again by the next screen,
    // whose constructor also looks for one. Should clearing it call the observers, the nested call
    // ends at the empty check above.
    landing_.set(std::nullopt);
}

// The root is derived from the model and the host state, so this must follow a change of project
// as well as a change of host.
void NewSessionScreenView::updateComposerRoot()
{
    draft_->setRoot(model_.composerRoot(context_.mirror.state().host));
    draft_->setFoldersAreWorkspaces(true);
}

void NewSessionScreenView::rememberAgent()
{
    // Uses the same scope as the constructor's lookup, so the next new-session screen starts from
    // this agent.
    Store::rememberLastSelectedAgent(defaults_, model_.agentId, NewSessionScreenModel::agentScope);
}

// Brings the widgets in line with model_. Call it after each change to the model, including those
// submit() and finish() make, or the card keeps an outdated send or busy state.
void NewSessionScreenView::renderPickers()
{
    projectPicker_->setProjectId(model_.projectId);
    agentPicker_->setAgentId(model_.agentId);
    leadingSettings_->setAgentId(model_.agentId);
    trailingSettings_->setAgentId(model_.agentId);
    card_->setCanSend(model_.canSend());
    card_->setBusy(model_.busy);
    renderAgentNote();
}

void NewSessionScreenView::renderAgentNote()
{
    const auto note = model_.agentNote(context_.mirror.state());
    // The name of a custom agent is the user's.
    setPlainText(*agentNote_, note ? shownLine(*note) : QString());
    // A hidden label takes no room in the layout, so the card has no gap below it when there is no
    // note.
    agentNote_->setVisible(note.has_value());
}

void NewSessionScreenView::renderLoadError()
{
    // One message is shown at a time, and the leading side wins when both have an error.
    auto error = leadingSettings_->loadError();
    if (!error)
        error = trailingSettings_->loadError();
    setPlainText(*loadError_, error ? shownLines(*error) : QString());
    loadError_->setAccessibleName(loadError_->text());
    loadError_->setVisible(error.has_value());
}

void NewSessionScreenView::chooseProject(const std::string& projectId)
{
    // Choosing the current project again does nothing, which also stops a picker that reports back
    // the value it was just given.
    if (model_.projectId == projectId)
        return;
    model_.projectId = projectId;
    renderPickers();
    updateComposerRoot();
}

void NewSessionScreenView::chooseAgent(const std::string& agentId)
{
    if (model_.agentId == agentId)
        return;
    model_.agentId = agentId;
    renderPickers();
    rememberAgent();
}

// Attachments count as content: a draft with a file but no text is not empty.
bool NewSessionScreenView::draftIsEmpty() const
{
    return draft_->isTextEmpty() && draft_->attachments().empty();
}

void NewSessionScreenView::submit()
{
    // The input and folders are read while the draft is still full. Without a start to make, the
    // method returns and the draft is left as it was.
    const auto start = model_.submit(draftIsEmpty(), draft_->makePromptInput(), draft_->attachedFolderURLs());
    if (!start)
        return;
    // The snapshot has to be taken before clear(), as it is what a failed start restores. The
    // shared pointer lets the callback keep it after this method returns.
    auto snapshot = std::make_shared<ComposerState::DraftSnapshot>(draft_->makeDraftSnapshot());
    draft_->clear();
    renderPickers();
    // The window files a created session even when this screen has gone meanwhile.
    context_.actions.run<std::optional<std::string>>(
        "start session", creationReceiver_.data(),
        [start = *start](App::AppModel& model) -> asio::awaitable<std::optional<std::string>> {
            co_return co_await model.startSession(start.projectId, start.agentId, start.input, start.folders);
        },
        [screen = QPointer<NewSessionScreenView>(this), onCreated = onCreated_, snapshot](
            ActionResult<std::optional<std::string>> result) {
            // There are two ways to have no session: the action gave no value, or it gave an empty
            // identifier. Both end up as an empty sessionId and count as a failed start.
            const auto sessionId = result.value ? *result.value : std::nullopt;
            // Uses the callback's own copy of onCreated and runs before the screen check, so a
            // created session is reported even if the screen was closed. The check comes after it
            // because the handler may itself remove the screen.
            if (sessionId)
                onCreated(*sessionId);
            if (!screen)
                return;
            // The emptiness is read now, not at sending time, because the user may have typed
            // something new while the start was running.
            if (screen->model_.finish(sessionId.has_value(), screen->draftIsEmpty()))
                screen->draft_->restoreDraft(*snapshot);
            screen->renderPickers();
        });
}

} // namespace Ambrel::UI
