/*
 * Connects the new-session form to a model that holds the chosen project, the chosen agent and the
 * state of a running start. The form asks its questions through the private port methods, which
 * pass them to model_; each change of choice goes into model_ first, and renderPickers() then
 * copies it to the widgets. submit() empties the draft, runs the start as an action and handles
 * the answer in a callback that may find the screen gone.
 */
#include "Ambrel/UI/MainWindow/NewSessionScreenView.hpp"

#include "Ambrel/Store/AgentSettingsMemory.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/MainWindow/AgentPicker.hpp"
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"
#include "Ambrel/UI/MainWindow/ProjectPicker.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"

#include <QVBoxLayout>

namespace Ambrel::UI {

// model_ is set up in the initializer list, starting from the last remembered agent, so the port
// methods can already answer while the form is being constructed. Without a creationReceiver the
// screen itself receives the answer.
NewSessionScreenView::NewSessionScreenView(UIContext& context, LandingRequests& landing,
    std::optional<std::string> groupId, std::function<void(const std::string&)> onCreated,
    Platform::UserDefaults& defaults, QObject* creationReceiver, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , onCreated_(std::move(onCreated))
    , defaults_(defaults)
    , creationReceiver_(creationReceiver ? creationReceiver : this)
    , model_(NewSessionScreenModel::make(std::move(groupId),
          Store::lastSelectedAgent(defaults, NewSessionScreenModel::agentScope)))
{
    setObjectName(QStringLiteral("newSessionScreen"));
    agentPicker_ = new AgentPicker(context, [this](const std::string& id) { chooseAgent(id); });
    form_ = new NewSessionForm(context, landing, defaults, *this, agentPicker_);
    // Has to exist before the first renderPickers(), which ends by writing to it.
    agentNote_ = NewSessionForm::makeNote(QStringLiteral("agentNote"), Palette::secondary);
    form_->addBelow(agentNote_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form_);

    connect(form_, &NewSessionForm::titleChanged, this, &NewSessionScreenView::titleChanged);
    connect(form_, &NewSessionForm::landed, this, &NewSessionScreenView::renderPickers);
    context.mirror.watch({ModelField::Agents}, this, [this](const ModelState&) { renderAgentNote(); });
    // Picks up a request that was set before this screen existed. It follows the connections, so
    // that landed() reaches renderPickers(), and precedes the defaults, which then work on a model
    // that already holds the request.
    form_->takeLandingRequest();
    applyDefaults();
}

NewSessionScreenView::~NewSessionScreenView()
{
    // The form calls back into this screen's model, which goes before QWidget's own destructor
    // would delete the form.
    delete form_;
}

// Takes a round trip: the form calls the port's title(state) below with the mirrored state, and
// that asks model_.
QString NewSessionScreenView::title() const
{
    return form_->title();
}

std::string NewSessionScreenView::title(const ModelState& state) const
{
    return model_.title(state.host);
}

std::optional<std::filesystem::path> NewSessionScreenView::composerRoot(const ModelState& state) const
{
    return model_.composerRoot(state.host);
}

std::optional<std::string> NewSessionScreenView::applyLandingRequest(const LandingRequest& request, bool draftIsEmpty)
{
    return model_.applyLandingRequest(request, draftIsEmpty);
}

void NewSessionScreenView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyDefaults();
}

// Runs at construction and again on each show, since the host state may have changed while the
// screen was hidden. The agent is written to the defaults only when this step changed it.
void NewSessionScreenView::applyDefaults()
{
    const bool agentChanged = model_.applyDefaults(context_.mirror.state().host);
    renderPickers();
    form_->updateComposerRoot();
    if (agentChanged)
        rememberAgent();
}

void NewSessionScreenView::rememberAgent()
{
    Store::rememberLastSelectedAgent(defaults_, model_.agentId, NewSessionScreenModel::agentScope);
}

// Copies the whole choice to the widgets, so any change to model_ can be followed by this one
// call.
void NewSessionScreenView::renderPickers()
{
    form_->projectPicker()->setProjectId(model_.projectId);
    agentPicker_->setAgentId(model_.agentId);
    form_->setAgentId(model_.agentId);
    form_->card()->setCanSend(model_.canSend());
    form_->card()->setBusy(model_.busy);
    renderAgentNote();
}

void NewSessionScreenView::renderAgentNote()
{
    const auto note = model_.agentNote(context_.mirror.state());
    // The name of a custom agent is the user's.
    setPlainText(*agentNote_, note ? shownLine(*note) : QString());
    agentNote_->setVisible(note.has_value());
}

void NewSessionScreenView::chooseProject(const std::string& projectId)
{
    // Choosing the current project again does no work, which also ends a call that merely echoes
    // the value just set on the picker.
    if (model_.projectId == projectId)
        return;
    model_.projectId = projectId;
    renderPickers();
    form_->updateComposerRoot();
}

void NewSessionScreenView::chooseAgent(const std::string& agentId)
{
    if (model_.agentId == agentId)
        return;
    model_.agentId = agentId;
    renderPickers();
    rememberAgent();
}

void NewSessionScreenView::submit()
{
    ComposerState& draft = form_->draft();
    // The input and folders are gathered before the draft is cleared. Without a start the draft
    // stays untouched.
    const auto start = model_.submit(form_->draftIsEmpty(), draft.makePromptInput(), draft.attachedFolderURLs());
    if (!start)
        return;
    // The only copy of the user's draft once clear() has run; the callback holds it until the
    // start has been answered.
    auto snapshot = std::make_shared<ComposerState::DraftSnapshot>(draft.makeDraftSnapshot());
    draft.clear();
    renderPickers();
    // The window files a created session even when this screen has gone meanwhile.
    context_.actions.run<std::optional<std::string>>(
        "start session", creationReceiver_.data(),
        [start = *start](App::AppModel& model) -> asio::awaitable<std::optional<std::string>> {
            co_return co_await model.startSession(start.projectId, start.agentId, start.input, start.folders);
        },
        [screen = QPointer<NewSessionScreenView>(this), onCreated = onCreated_, snapshot](
            ActionResult<std::optional<std::string>> result) {
            // Folds two failures into one: an action that gave no value, and a start that ran but
            // returned no identifier.
            const auto sessionId = result.value ? *result.value : std::nullopt;
            if (sessionId)
                onCreated(*sessionId);
            // Tested after onCreated, not before: the window's handler refreshes its detail area
            // and can delete this screen while doing so.
            if (!screen)
                return;
            // The model is told whether the start succeeded and whether the draft is still empty,
            // and its answer decides on restoring. After a failure with text typed meanwhile, it
            // gets false and false, and the snapshot must not overwrite that text.
            if (screen->model_.finish(sessionId.has_value(), screen->form_->draftIsEmpty()))
                screen->form_->draft().restoreDraft(*snapshot);
            screen->renderPickers();
        });
}

} // namespace Ambrel::UI
