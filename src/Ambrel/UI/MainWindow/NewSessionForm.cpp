/*
 * Builds the composer form and ties three parties together: the draft, the window's landing
 * requests and the port that makes the decisions. A request goes from landing_ to the port, and a
 * prompt that comes back becomes the draft's text. Changes to the host state refresh the title and
 * the composer's root, both of which are asked from the port. The draft is read by child widgets
 * and the port is called from their callbacks, so the order of destruction matters.
 */
#include "Ambrel/UI/MainWindow/NewSessionForm.hpp"

#include "Ambrel/UI/Chat/PendingSettingsMenus.hpp"
#include "Ambrel/UI/Composer/ComposerBackground.hpp"
#include "Ambrel/UI/Kit/FilePreviewDialog.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/MainWindow/ComposerCardView.hpp"
#include "Ambrel/UI/MainWindow/NewSessionLandingView.hpp"
#include "Ambrel/UI/MainWindow/ProjectPicker.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Composer/ComposerState.hpp"
#include "Ambrel/UIModels/MainWindow/NewSessionPort.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

constexpr const char* placeholder = "How can I help you today?";
constexpr double minimumEditorHeight = 100;

// The composer's background work, on the context's worker.
ComposerServices composerServices(UIContext& context, QObject* receiver, const Platform::UserDefaults& defaults)
{
    auto services = backgroundComposerServices(context.actions, context.worker, receiver);
    // Only the address is kept, so the defaults must outlive the draft.
    services.defaults = &defaults;
    return services;
}

// The layout gives the widgets to the new line as children, so an agent chooser passed in by the
// screen is from then on deleted with the form.
QWidget* row(std::initializer_list<QWidget*> widgets)
{
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    for (auto* widget : widgets)
        layout->addWidget(widget);
    return line;
}

} // namespace

NewSessionForm::NewSessionForm(UIContext& context, LandingRequests& landing, Platform::UserDefaults& defaults,
    NewSessionPort& port, QWidget* agentChooser, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , landing_(landing)
    , port_(port)
    , draft_(std::make_unique<ComposerState>(composerServices(context, this, defaults)))
{
    projectPicker_ = new ProjectPicker(context, [this](const std::string& id) { port_.chooseProject(id); });
    // Choices for the session before it exists, remembered for the chosen agent.
    leadingSettings_ = new PendingSettingsMenus(context, defaults, PendingSettingsMenus::Side::Leading);
    trailingSettings_ = new PendingSettingsMenus(context, defaults, PendingSettingsMenus::Side::Trailing);
    accessory_ = row({projectPicker_, leadingSettings_});
    QWidget* trailing = row({agentChooser, trailingSettings_});

    auto* holder = new QWidget;
    // The landing view comes before the card, because the card is given its page(). The holder
    // gets its layout only afterwards, when the card can go into it.
    landingView_ = new NewSessionLandingView(holder, [this](QuickStartPrompt prompt) { draft_->selectQuickStart(prompt); });
    card_ = new ComposerCardView(*draft_, context_.worker, {QString::fromUtf8(placeholder), minimumEditorHeight},
        accessory_, trailing, landingView_->page());
    card_->setMaximumWidth(NewSessionLandingView::columnWidth);
    card_->setOnSend([this] { port_.send(); });
    card_->setOnPreview([this](const std::filesystem::path& file) { FilePreviewDialog::present(context_, window(), file); });
    stack_ = new QVBoxLayout(holder);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(12);
    stack_->addWidget(card_);
    loadError_ = makeNote(QStringLiteral("loadModelsError"), Palette::danger);
    stack_->addWidget(loadError_);
    // Either side's signal leads to the same method, which looks at both sides again.
    for (auto* settings : {leadingSettings_, trailingSettings_})
        connect(settings, &PendingSettingsMenus::loadErrorChanged, this, &NewSessionForm::renderLoadError);
    // Reading order: the card, then the suggestions below it.
    QWidget* last = card_->chainFocus();
    for (auto* chip : landingView_->chips()) {
        QWidget::setTabOrder(last, chip);
        last = chip;
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(landingView_);

    landingToken_ = landing_.observe([this] { takeLandingRequest(); });
    context.mirror.watch({ModelField::Host}, this, [this](const ModelState&) {
        const QString title = this->title();
        // The host state changes for many reasons; the signal is sent only when the text differs
        // from the last one sent. The composer's root is refreshed each time.
        if (title != title_) {
            title_ = title;
            emit titleChanged();
        }
        updateComposerRoot();
    });
}

// The observer is removed first, so that no landing request reaches a form that is being taken
// apart.
NewSessionForm::~NewSessionForm()
{
    landing_.forget(landingToken_);
    // The views read the draft, which goes with this object's members before QWidget's own
    // destructor would delete them.
    for (auto* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
}

QString NewSessionForm::title() const
{
    return QString::fromStdString(port_.title(context_.mirror.state()));
}

void NewSessionForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    draft_->focus();
}

// Attachments count as content: a draft with a file but no text is not empty.
bool NewSessionForm::draftIsEmpty() const
{
    return draft_->isTextEmpty() && draft_->attachments().empty();
}

// Keeps the order of the calls: the first widget goes to index 0, the second to index 1, and the
// card moves from 0 to 2.
void NewSessionForm::addAbove(QWidget* widget)
{
    stack_->insertWidget(aboveCount_++, widget);
}

void NewSessionForm::addBelow(QWidget* widget)
{
    stack_->addWidget(widget);
}

// The label has no parent yet; the caller must put it into a layout, as addBelow() does.
QLabel* NewSessionForm::makeNote(const QString& objectName, const AdaptiveColor& ink)
{
    auto* note = new WrapLabel;
    note->setObjectName(objectName);
    note->setContentsMargins(ComposerCardView::sideMargin, 0, ComposerCardView::sideMargin, 0);
    note->setFont(Theme::get().font(12));
    setInk(*note, ink);
    note->hide();
    return note;
}

void NewSessionForm::setPickersEnabled(bool enabled)
{
    accessory_->setEnabled(enabled);
}

void NewSessionForm::setAgentId(const std::string& agentId)
{
    leadingSettings_->setAgentId(agentId);
    trailingSettings_->setAgentId(agentId);
}

// The port is told whether the draft is empty and decides what to do with the request's prompt;
// without a returned prompt the user's text stays.
void NewSessionForm::takeLandingRequest()
{
    const auto request = landing_.current();
    if (!request)
        return;
    if (const auto prompt = port_.applyLandingRequest(*request, draftIsEmpty()))
        draft_->setText(*prompt);
    // Cleared after use so the request is not applied twice. Should clearing call the observer
    // again, the empty check above ends that call. The signal comes last, when draft and root
    // already match the request.
    landing_.set(std::nullopt);
    updateComposerRoot();
    emit landed();
}

void NewSessionForm::updateComposerRoot()
{
    const ModelState& state = context_.mirror.state();
    draft_->setRoot(port_.composerRoot(state));
    draft_->setFoldersAreWorkspaces(port_.foldersAreWorkspaces());
}

// The leading side's error takes precedence, and the trailing side's shows only when the leading
// side has none. Because both are read afresh, clearing one error brings up the other.
void NewSessionForm::renderLoadError()
{
    auto error = leadingSettings_->loadError();
    if (!error)
        error = trailingSettings_->loadError();
    setPlainText(*loadError_, error ? shownLines(*error) : QString());
    // Read back from the label, so it has to follow the text.
    loadError_->setAccessibleName(loadError_->text());
    loadError_->setVisible(error.has_value());
}

} // namespace Ambrel::UI
