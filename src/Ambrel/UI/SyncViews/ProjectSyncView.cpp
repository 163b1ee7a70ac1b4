/*
 * Shows the sync links as a list of cards and runs what their buttons ask for. The constructor
 * builds the widgets and then watches the mirror; a watched change goes through refresh(), which
 * makes a ProjectSyncViewModel, to render(), which redraws only when that model differs from
 * shown_. A card's click hands its model to one of the view's handlers, which works on the app
 * model in a coroutine and brings back at most an error. The handlers never edit the list: a
 * changed or removed link shows once the mirror reports it.
 */
#include "Ambrel/UI/SyncViews/ProjectSyncView.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/SyncViews/ProjectExclusionsView.hpp"
#include "Ambrel/UI/SyncViews/SyncSheetParts.hpp"
#include "Ambrel/UI/Workspace/RemoteSyncStatusView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <array>
#include <utility>

namespace Ambrel::UI {

namespace {

using SyncDetails = ProjectSyncViewModel;

} // namespace

// One link's card: its heading, folder and repair buttons.
class ProjectSyncCard : public CardFrame {
public:
    using Model = ProjectSyncViewModel::Card;
    using Action = std::function<void(const Model&)>;
    // The initializer in buildCards fills these by position, so the order of the members there and
    // here has to stay the same.
    struct Actions {
        Action syncBothSides, switchToGit, exclusions, unlink;
    };

    // Builds a card with empty texts; the link's data comes with render(). The actions are copied
    // into the click handlers, so the caller's struct need not outlive the constructor.
    explicit ProjectSyncCard(const Actions& actions)
        : CardFrame(10, Palette::card, Palette::cardBorder)
    {
        setObjectName(QStringLiteral("syncLinkCard"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(4);
        heading_ = plainLabel({}, 13, QFont::DemiBold);
        heading_->setObjectName(QStringLiteral("syncLinkHeading"));
        layout->addWidget(heading_);
        path_ = secondaryNote({}, QStringLiteral("syncLinkPath"), 11);
        makeTextSelectable(*path_);
        layout->addWidget(path_);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* sync = sheetButton(QStringLiteral("Sync Both Sides"), QStringLiteral("syncBothSides"));
        switchToGit_ = sheetButton(QStringLiteral("Switch to Git"), QStringLiteral("switchToGit"));
        exclusions_ = sheetButton(QStringLiteral("Exclusions\u2026"), QStringLiteral("syncLinkExclusions"));
        auto* unlink = sheetButton(QStringLiteral("Unlink"), QStringLiteral("unlinkSyncLink"));
        unlink->setToolTip(sheetText(ProjectSyncViewModel::unlinkHelp));
        unlink->setAccessibleDescription(unlink->toolTip());
        buttons_ = {sync, switchToGit_, exclusions_, unlink};
        // Pairs with buttons_ by index: buttons_[2] is the exclusions button and handlers[2] is
        // actions.exclusions. Reordering one array without the other would wire a button to the
        // wrong action.
        const Action handlers[] = {actions.syncBothSides, actions.switchToGit, actions.exclusions, actions.unlink};
        for (std::size_t index = 0; index < buttons_.size(); ++index) {
            // model_ is read at the click, not captured here, so a card rendered again acts on its
            // latest link data.
            connect(buttons_[index], &QPushButton::clicked, this, [this, action = handlers[index]] { action(model_); });
            row->addWidget(buttons_[index]);
        }
        row->addStretch();
        layout->addLayout(row);
    }

    void render(const Model& model)
    {
        // Kept whole because the click handlers pass it on; the labels alone would not carry the
        // link's id, project or pending sessions.
        model_ = model;
        heading_->setText(sheetText(model.heading));
        path_->setText(sheetText(model.localPath));
        switchToGit_->setVisible(model.showsSwitchToGit);
        exclusions_->setEnabled(model.exclusionsEnabled);
    }

    // The card's buttons in reading order.
    const std::array<QPushButton*, 4>& buttons() const { return buttons_; }

private:
    // The link last rendered, default-constructed until the first render(). Handlers receive a
    // reference to it, which the next render() overwrites.
    Model model_;
    std::array<QPushButton*, 4> buttons_{};
    QLabel* heading_ = nullptr;
    QLabel* path_ = nullptr;
    QPushButton* switchToGit_ = nullptr;
    QPushButton* exclusions_ = nullptr;
};

// The widgets are built before the watch is set up, because its callback ends in render(), which
// uses the labels, cards and buttons unchecked.
ProjectSyncView::ProjectSyncView(UIContext& context, OnSelected onSelected, QWidget* parent)
    : Sheet(parent)
    , context_(context)
    , onSelected_(std::move(onSelected))
{
    setObjectName(QStringLiteral("projectSyncView"));
    setWindowTitle(sheetText(SyncDetails::title));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 460);
    resize(640, 600);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto* title = plainLabel(sheetText(SyncDetails::title), 17, QFont::DemiBold);
    title->setObjectName(QStringLiteral("syncDetailsTitle"));
    layout->addWidget(title);
    layout->addWidget(secondaryNote(SyncDetails::explanation, QStringLiteral("syncDetailsExplanation"), 12));
    warning_ = new WrapLabel(sheetText(SyncDetails::workspaceWarning));
    warning_->setObjectName(QStringLiteral("syncDetailsWorkspaceWarning"));
    setInk(*warning_, Palette::orange);
    layout->addWidget(warning_);
    buildCards(*layout);
    buildFooter(*layout);

    context_.mirror.watch({ModelField::Sync, ModelField::RemoteHost, ModelField::LocalDeviceId,
                              ModelField::UpstreamProxyPairing, ModelField::RemoteSyncBusy},
        this, [this](const ModelState& state) {
            // The selection is followed before the redraw and apart from it, so a change of
            // project is noticed even when render() finds nothing new to draw.
            followSelection(state.sync ? state.sync->selectedProjectID : std::nullopt);
            refresh();
        });
}

ProjectSyncView::~ProjectSyncView() = default;

// The sheet is attached to the top-level window of `parent`, not to the widget itself; a null
// `parent` gives a sheet without one. The returned pointer dangles once the sheet has closed and
// deleted itself.
ProjectSyncView* ProjectSyncView::present(UIContext& context, QWidget* parent, OnSelected onSelected)
{
    auto* sheet = new ProjectSyncView(context, std::move(onSelected), parent ? parent->window() : nullptr);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// Prepares the scrolling list and the keyed rows that fill it. No card exists yet when this
// returns; render() supplies them.
void ProjectSyncView::buildCards(QVBoxLayout& layout)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("syncLinks"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    cardList_ = new QWidget;
    auto* list = new QVBoxLayout(cardList_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    list->addStretch();
    ProjectSyncCard::Actions actions{
        [this](const SyncDetails::Card& card) { syncBothSides(card); },
        [this](const SyncDetails::Card& card) { switchToGit(card); },
        [this](const SyncDetails::Card& card) { openExclusions(card); },
        [this](const SyncDetails::Card& card) { unlink(card); },
    };
    // Rows are matched to links by card.id, so ids have to be unique within one model. The factory
    // ignores the card it is given, since render() fills the row, and it holds its own copy of
    // `actions`, a local that is gone when this method returns.
    cards_ = std::make_unique<KeyedRows<ProjectSyncCard>>(
        *list, [](const SyncDetails::Card& card) { return card.id; },
        [actions](const SyncDetails::Card&) { return new ProjectSyncCard(actions); });
    scroll->setWidget(cardList_);
    layout.addWidget(scroll, 1);
}

void ProjectSyncView::buildFooter(QVBoxLayout& layout)
{
    layout.addWidget(secondaryNote(SyncDetails::exclusionsNote, QStringLiteral("syncDetailsExclusionsNote"), 11));
    status_ = new WrapLabel;
    status_->setObjectName(QStringLiteral("syncDetailsStatus"));
    makeTextSelectable(*status_);
    layout.addWidget(status_);
    error_ = new WrapLabel;
    error_->setObjectName(QStringLiteral("syncDetailsError"));
    setInk(*error_, Palette::danger);
    makeTextSelectable(*error_);
    layout.addWidget(error_);

    auto* bar = new QHBoxLayout;
    auto* footer = secondaryNote(SyncDetails::footer, QStringLiteral("syncDetailsFooter"), 11);
    bar->addWidget(footer, 1);
    spinner_ = new QProgressBar;
    spinner_->setObjectName(QStringLiteral("syncDetailsSpinner"));
    spinner_->setAccessibleName(QStringLiteral("Synchronizing"));
    // An equal minimum and maximum of 0 makes Qt draw a moving bar without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 6);
    bar->addWidget(spinner_);
    done_ = sheetButton(QStringLiteral("Done"), QStringLiteral("syncDetailsDone"));
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    bar->addWidget(done_);
    layout.addLayout(bar);
}

// Loading waits for the first show. Later show events, such as after the window was hidden, find
// loadStarted_ set and do not load again.
void ProjectSyncView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (loadStarted_)
        return;
    loadStarted_ = true;
    load();
}

void ProjectSyncView::reject()
{
    // shown_ is empty before the first render, and the sheet can then be closed. Done goes through
    // accept() instead, so render() has to disable that button separately.
    if (shown_ && shown_->busy)
        return; // The sheet stays while the synchronizer works.
    QDialog::reject();
}

// loadError_ is the one input the mirror does not hold; putting it into the model lets the
// comparison in render() notice a changed error as well.
void ProjectSyncView::refresh()
{
    render(SyncDetails::make(context_.mirror.state(), loadError_));
}

void ProjectSyncView::render(const ProjectSyncViewModel& model)
{
    // An empty shown_ never equals a model, so the first call always draws.
    if (shown_ == model)
        return;
    warning_->setVisible(model.showsWorkspaceWarning);
    cards_->render(model.cards);
    // Needs the rows that cards_->render() has just created or dropped, so it has to follow that
    // call.
    orderCardButtons();
    cardList_->setEnabled(model.listEnabled);
    status_->setText(sheetText(model.status));
    status_->setVisible(!model.status.empty());
    error_->setText(sheetText(model.error.value_or(std::string())));
    error_->setVisible(model.error.has_value());
    spinner_->setVisible(model.busy);
    done_->setEnabled(!model.busy);
    // Also read by reject() for the busy flag, so it has to match what the widgets show.
    shown_ = model;
}

// Chains the buttons card by card and ends at Done. With cards A and B the order is A's four
// buttons, B's four, then Done; without cards nothing is changed.
void ProjectSyncView::orderCardButtons()
{
    // Cards come after the bar below them was built; Tab still reads them first.
    QWidget* previous = nullptr;
    for (const std::string& key : cards_->keys())
        for (QPushButton* button : cards_->row(key)->buttons()) {
            if (previous)
                setTabOrder(previous, button);
            previous = button;
        }
    if (previous)
        setTabOrder(previous, done_);
}

// Reports a selection made while the sheet is open. The outer optional of seenSelection_ says
// whether a value was seen at all, the inner one whether a project was selected. If the first call
// brings no project and the second brings "p1", the first only sets the baseline and the second
// passes an empty `before` and "p1" to newSelection().
void ProjectSyncView::followSelection(const std::optional<std::string>& selected)
{
    const bool first = !seenSelection_;
    const auto before = seenSelection_.value_or(std::nullopt);
    // Stored before the callback runs, so that a nested call compares against the new value and
    // does not report the same change twice.
    seenSelection_ = selected;
    if (first)
        return;
    if (const auto project = SyncDetails::newSelection(before, selected); project && onSelected_)
        onSelected_(*project);
}

// Every error of the sheet, not just one from loading, goes through here; an empty value clears
// the line. A new error replaces the one shown.
void ProjectSyncView::setLoadError(std::optional<std::string> error)
{
    loadError_ = std::move(error);
    refresh();
}

// Without a synchronizer the action ends with no error and the list stays as the mirror has it.
void ProjectSyncView::load()
{
    context_.actions.run<void>("loadIfNeeded", this,
        [](App::AppModel& model) -> asio::awaitable<void> {
            if (model.projectSynchronizer())
                model.projectSynchronizer()->loadIfNeeded();
            co_return;
        },
        [this](ActionResult<void> result) {
            if (result.error)
                setLoadError(SyncDetails::loadErrorPrefix + *result.error);
        });
}

// `card` refers to the clicked card's own model_, which a redraw can overwrite or delete while the
// sync runs. The id, sessions and project are therefore copied into the lambdas before the first
// wait.
void ProjectSyncView::syncBothSides(const SyncDetails::Card& card)
{
    // Removes the message of an earlier attempt, so an error seen afterwards belongs to this run
    // or a later action.
    setLoadError(std::nullopt);
    // The closing sheet leaves the sync running, and the sessions it brought back are still
    // settled: the results go to the window under the sheet when there is one.
    QObject* receiver = parentWidget() ? static_cast<QObject*>(parentWidget()) : this;
    context_.actions.run<void>("syncBothSides", receiver,
        [id = card.id](App::AppModel& model) -> asio::awaitable<void> {
            if (model.projectSynchronizer())
                co_await model.projectSynchronizer()->syncBothSides(id, model.projectSyncModel());
        },
        [self = QPointer<ProjectSyncView>(this), &context = context_, &actions = context_.actions,
            sessions = card.pendingSessions, project = card.projectID](ActionResult<void> result) {
            if (result.error) {
                // The sheet may be gone by now, and then the error has nowhere to show. The
                // context and its actions are captured apart from `self`, so the steps after a
                // success work without the sheet.
                if (self)
                    self->setLoadError(*result.error);
                return;
            }
            // A cancelled run proves nothing about the two sides, so its sessions stay unsettled.
            if (result.cancelled)
                return;
            // The synchronizer has already unmarked the sessions of its run; unmarking them
            // here again would drop marks made while it ran.
            for (const std::string& session : sessions)
                actions.post("settleRemoteSession " + session, [session](App::AppModel& model) {
                    model.remoteTaskWorkflow().settleRemoteSession(session, SyncDetails::sessionSyncedStatus);
                });
            // A session whose last message stopped at a sync failure is mended by this sync too.
            settleSyncFailures(context, project, SyncDetails::sessionSyncedStatus);
            // Posted after the settling steps, and only when the sync succeeded.
            actions.post("scheduleRemoteAutoSync",
                [](App::AppModel& model) { model.remoteTaskWorkflow().scheduleRemoteAutoSync(); });
        });
}

// Success needs no handling here, as the card takes its new form from the mirror. The result
// handler uses a bare `this`, so the sheet has to remain the receiver of the action.
void ProjectSyncView::switchToGit(const SyncDetails::Card& card)
{
    context_.actions.run<void>("enableGitSync", this,
        [id = card.id](App::AppModel& model) -> asio::awaitable<void> {
            if (model.projectSynchronizer())
                co_await model.projectSynchronizer()->enableGitSync(id, model.projectSyncModel());
        },
        [this](ActionResult<void> result) {
            if (result.error)
                setLoadError(*result.error);
        });
}

// The exclusions sheet is a child of this one and deletes itself on closing. Its callback is empty
// because nothing here has to be redrawn by hand after an edit.
void ProjectSyncView::openExclusions(const SyncDetails::Card& card)
{
    auto* sheet = new ProjectExclusionsView(context_, std::filesystem::path(card.localPath), [] {}, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

// The synchronizer's unlink() is a plain call; the coroutine around it is there because run()
// takes one, and it puts the call on the app model's side.
void ProjectSyncView::unlink(const SyncDetails::Card& card)
{
    context_.actions.run<void>("unlink", this,
        [id = card.id](App::AppModel& model) -> asio::awaitable<void> {
            if (model.projectSynchronizer())
                model.projectSynchronizer()->unlink(id);
            co_return;
        },
        [this](ActionResult<void> result) {
            if (result.error)
                setLoadError(*result.error);
        });
}

} // namespace Ambrel::UI
