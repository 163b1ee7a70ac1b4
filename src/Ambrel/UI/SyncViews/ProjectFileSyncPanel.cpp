/*
 * Shows a project folder on this computer beside the Proxy's side of it, and lets the user browse
 * both, copy items across, settle deletions and edit the ignore rules. A user's step is mostly put
 * to panel_, which answers with an optional request; startListing() or startAction() runs that
 * request through context_.actions. The result goes back into panel_, and a finished action may
 * ask for a new listing. Nothing here listens to panel_, so a step that changes what is shown has
 * to call render(), which redraws from panel_ and the mirrored model state. Changes in the watched
 * model fields lead to the same render().
 */
#include "Ambrel/UI/SyncViews/ProjectFileSyncPanel.hpp"

#include "Ambrel/Sync/ProjectSynchronizer.hpp"
#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/ElidedLabel.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/MarkDecorative.hpp"
#include "Ambrel/UI/Kit/MenuItems.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Kit/WrapLabel.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/SyncViews/ProjectExclusionsView.hpp"
#include "Ambrel/UI/SyncViews/ProjectFileSyncPane.hpp"
#include "Ambrel/UI/SyncViews/SyncSheetParts.hpp"
#include "Ambrel/UI/SyncViews/VersionComparisonView.hpp"
#include "Ambrel/UI/Workspace/RemoteSyncStatusView.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

using Panel = ProjectFileSyncPanelViewModel;
using Kind = Panel::MenuItem::Kind;
using Listing = std::pair<AmbrelProtocol::ProjectSyncResult, AmbrelProtocol::ProjectSyncResult>;

// QProgressBar counts in whole numbers, so a fraction is scaled to this range: 0.375 becomes step
// 375.
constexpr int progressSteps = 1000;

// Text from the view model and the picker's project names pass through here on their way to a
// widget; menu labels go through addMenuItem() instead.
QString panelText(const std::string& value)
{
    return shownLines(value);
}

// The button is made without a parent. The caller must put it into a layout, which gives it one
// once that layout belongs to a widget.
QToolButton* iconButton(const char* symbol, const QString& name, const QString& help)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setAccessibleName(help);
    button->setToolTip(help);
    button->setAutoRaise(true);
    setSymbolIcon(*button, symbol, Palette::ink, 14);
    return button;
}

QProgressBar* spinner(const QString& name)
{
    auto* bar = new QProgressBar;
    bar->setObjectName(name);
    bar->setAccessibleName(QStringLiteral("Working"));
    // Equal bounds of zero put the bar in Qt's indeterminate mode, so it moves without a value
    // being set.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 6);
    return bar;
}

WrapLabel* secondaryText(const char* value, const QString& name)
{
    auto* label = new WrapLabel(QString::fromUtf8(value));
    label->setObjectName(name);
    label->setFont(Theme::get().font(10.5));
    setInk(*label, Palette::secondary);
    return label;
}

// The label of a listing, with the binding and folder: the recording of a test tells two
// listings apart by it.
std::string listingLabel(const Panel::ListingRequest& request)
{
    return "list sync folders " + request.bindingID + " /" + request.path;
}

// The request is taken by value: the coroutine may still be suspended after the caller's copy is
// gone, and its frame has to own the strings it uses.
asio::awaitable<void> runAction(App::AppModel& model, Panel::ActionRequest request)
{
    auto& synchronizer = *model.projectSynchronizer();
    // A removal marks the request as a kept deletion. The direction and the directory flag then
    // play no part; they matter only to the transfer below.
    if (request.removal) {
        co_await synchronizer.keepDeletion(request.bindingID, request.path, *request.removal, model.projectSyncModel());
        co_return;
    }
    co_await synchronizer.transferManually(
        request.bindingID, request.path, request.isDirectory, request.direction, model.projectSyncModel());
}

} // namespace

ProjectFileSyncPanel::ProjectFileSyncPanel(
    UIContext& context, std::optional<std::string> preferredProjectID, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , panel_(std::move(preferredProjectID))
{
    setObjectName(QStringLiteral("projectFileSyncPanel"));
    setAccessibleName(QString::fromUtf8(Panel::title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    buildHeader(*layout);
    buildEmptyState(*layout);
    buildContent(*layout);
    // Registered after the three build steps, since render() uses their widgets without checking
    // for null. A change in one of these fields redraws the panel but starts no new listing by
    // itself.
    context_.mirror.watch(
        {ModelField::Sync, ModelField::UpstreamProxyPairing, ModelField::LocalDeviceId, ModelField::RemoteSyncBusy},
        this, [this](const ModelState&) { render(); });
}

// Unlike hideEvent(), which asks panel_ first, destruction cancels the running action in any case.
ProjectFileSyncPanel::~ProjectFileSyncPanel()
{
    actionTask_.cancel();
}

void ProjectFileSyncPanel::buildHeader(QVBoxLayout& layout)
{
    auto* row = new QHBoxLayout;
    auto* title = plainLabel(QString::fromUtf8(Panel::title), 14, QFont::DemiBold);
    title->setObjectName(QStringLiteral("folderSyncTitle"));
    row->addWidget(title);
    row->addStretch();
    refresh_ = iconButton("arrow.clockwise", QStringLiteral("refreshFolders"), QStringLiteral("Refresh both folders"));
    connect(refresh_, &QToolButton::clicked, this, &ProjectFileSyncPanel::reload);
    row->addWidget(refresh_);
    layout.addLayout(row);
}

// Takes the place of the content while no binding is visible; render() shows exactly one of the
// two.
void ProjectFileSyncPanel::buildEmptyState(QVBoxLayout& layout)
{
    emptyState_ = new QWidget;
    emptyState_->setObjectName(QStringLiteral("noLinkedFolder"));
    auto* column = new QVBoxLayout(emptyState_);
    column->setContentsMargins(12, 40, 12, 40);
    column->setSpacing(8);
    auto* icon = new QLabel;
    setSymbolPixmap(*icon, "folder", Palette::secondary, 36);
    markDecorative(icon);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = plainLabel(QString::fromUtf8(Panel::emptyTitle), 15, QFont::DemiBold);
    title->setObjectName(QStringLiteral("noLinkedFolderTitle"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* description = secondaryText(Panel::emptyDescription, QStringLiteral("noLinkedFolderDescription"));
    description->setAlignment(Qt::AlignHCenter);
    column->addWidget(description);
    column->addStretch();
    layout.addWidget(emptyState_, 1);
}

void ProjectFileSyncPanel::buildContent(QVBoxLayout& layout)
{
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("folderSyncContent"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = plainLabel(QStringLiteral("Project"), 12);
    pickerRow->addWidget(pickerLabel);
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("projectPicker"));
    picker_->setAccessibleName(QStringLiteral("Project"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(12);
    pickerLabel->setBuddy(picker_);
    // QComboBox emits activated only for a choice made by the user, so refilling the box in
    // renderPicker() does not start a listing.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        // The items stand in the same order as pickerChoices_, so the index leads to the binding's
        // ID. Qt may use -1 for no item, hence the lower bound.
        if (index < 0 || index >= int(pickerChoices_.size()))
            return;
        startListing(panel_.selectBinding(pickerChoices_[std::size_t(index)].first, context_.mirror.state()));
    });
    pickerRow->addWidget(picker_, 1);
    column->addLayout(pickerRow);

    buildLocationRow(*column);

    auto* panes = new QHBoxLayout;
    panes->setSpacing(10);
    // Called once for each pane, so that each gets its own set of callbacks. The folder action
    // reads panel_.path when it is triggered, not now, and so acts on the folder open at that
    // moment; its `true` says that the path is a directory.
    auto handlers = [this] {
        return ProjectFileSyncPane::Handlers{
            [this](Direction direction) { perform(panel_.path, true, direction); },
            [this](const FileEntry& entry, QPoint at) { showItemMenu(entry, at); },
            [this](const FileEntry& entry) { openFolder(entry); },
        };
    };
    local_ = new ProjectFileSyncPane(false, handlers());
    proxy_ = new ProjectFileSyncPane(true, handlers());
    panes->addWidget(local_, 1);
    panes->addWidget(proxy_, 1);
    column->addLayout(panes, 1);

    column->addWidget(secondaryText(Panel::hint, QStringLiteral("folderSyncHint")));
    buildStatusArea(*column);
    column->addWidget(secondaryText(Panel::footnote, QStringLiteral("folderSyncFootnote")));
    layout.addWidget(content_, 1);
}

// Holds all the controls that move through folders, along with the rules button, in one widget, so
// that render() can disable them together.
void ProjectFileSyncPanel::buildLocationRow(QVBoxLayout& layout)
{
    locationRow_ = new QWidget;
    locationRow_->setObjectName(QStringLiteral("locationRow"));
    auto* row = new QHBoxLayout(locationRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* home = iconButton("house", QStringLiteral("goHome"), QStringLiteral("Project root"));
    connect(home, &QToolButton::clicked, this, &ProjectFileSyncPanel::goHome);
    row->addWidget(home);
    up_ = iconButton("chevron.up", QStringLiteral("goUp"), QStringLiteral("Enclosing folder"));
    connect(up_, &QToolButton::clicked, this, &ProjectFileSyncPanel::goUp);
    row->addWidget(up_);
    location_ = new ElidedLabel;
    location_->setObjectName(QStringLiteral("locationText"));
    // Folder names are shown literally: one called "<b>x" must not be read as rich text.
    location_->setTextFormat(Qt::PlainText);
    makeTextSelectable(*location_);
    row->addWidget(location_, 1);
    loadingSpinner_ = spinner(QStringLiteral("listingSpinner"));
    row->addWidget(loadingSpinner_);
    auto* rules = new QPushButton(QStringLiteral("Rules…"));
    rules->setObjectName(QStringLiteral("openRules"));
    rules->setAccessibleName(QStringLiteral("Rules…"));
    // A push button inside a QDialog is auto-default unless told otherwise, and Enter could then
    // press it while the focus is elsewhere.
    rules->setAutoDefault(false);
    connect(rules, &QPushButton::clicked, this, &ProjectFileSyncPanel::openRules);
    row->addWidget(rules);
    layout.addWidget(locationRow_);
}

// Builds all the parts of the status area at once; render() and renderStatus() then only show,
// hide and fill them. The status text has two homes, the busy row and the plain line, of which at
// most one is visible.
void ProjectFileSyncPanel::buildStatusArea(QVBoxLayout& layout)
{
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("transferProgress"));
    progress_->setAccessibleName(QStringLiteral("Transfer progress"));
    progress_->setRange(0, progressSteps);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    layout.addWidget(progress_);

    busyRow_ = new QWidget;
    busyRow_->setObjectName(QStringLiteral("busyRow"));
    auto* row = new QHBoxLayout(busyRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(spinner(QStringLiteral("busySpinner")), 0, Qt::AlignTop);
    busyStatus_ = new WrapLabel;
    busyStatus_->setObjectName(QStringLiteral("busyStatus"));
    busyStatus_->setFont(Theme::get().font(11));
    row->addWidget(busyStatus_, 1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("cancelAction"));
    cancel_->setAccessibleName(QStringLiteral("Cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ProjectFileSyncPanel::cancelAction);
    row->addWidget(cancel_, 0, Qt::AlignTop);
    layout.addWidget(busyRow_);

    statusLine_ = new WrapLabel;
    statusLine_->setObjectName(QStringLiteral("syncStatus"));
    statusLine_->setFont(Theme::get().font(11));
    makeTextSelectable(*statusLine_);
    layout.addWidget(statusLine_);

    issue_ = new WrapLabel;
    issue_->setObjectName(QStringLiteral("syncIssue"));
    issue_->setFont(Theme::get().font(11));
    setInk(*issue_, Palette::danger);
    makeTextSelectable(*issue_);
    layout.addWidget(issue_);
}

void ProjectFileSyncPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored. They must not reload the folders, and shown_ keeps a repeated show from doing so.
    if (event->spontaneous() || shown_)
        return;
    shown_ = true;
    appear();
}

void ProjectFileSyncPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimizing the window also arrives as a spontaneous event and leaves the running action
    // alone. Only a real hide, paired with an earlier show, ends the visit.
    if (event->spontaneous() || !shown_)
        return;
    shown_ = false;
    // panel_ decides whether leaving the panel should stop the action; its state is updated either
    // way.
    if (panel_.disappear())
        actionTask_.cancel();
}

// Draws at once from what is already known, then has the bindings loaded, and only then asks
// panel_ for the first listing, because the choice of a project depends on those bindings.
void ProjectFileSyncPanel::appear()
{
    render();
    context_.actions.run<void>(
        "load sync bindings", this,
        [](App::AppModel& model) -> asio::awaitable<void> {
            // Without a synchronizer the step ends with nothing loaded. The lambda captures
            // nothing, so its coroutine does not depend on the lambda object staying alive.
            if (model.projectSynchronizer())
                model.projectSynchronizer()->loadIfNeeded();
            co_return;
        },
        [this](ActionResult<void> result) {
            // The panel may have been hidden while the bindings were loading; a listing is then no
            // longer wanted. A load error is not dropped but handed to panel_ with the state.
            if (!shown_)
                return;
            startListing(panel_.appear(context_.mirror.state(), result.error));
        });
}

void ProjectFileSyncPanel::setPreferredProjectID(std::optional<std::string> projectID)
{
    // While hidden, the ID is only stored for the next appear(). When shown, a different ID goes
    // through panel_, which may ask for a listing, and an unchanged one leaves the user's place as
    // it is.
    if (!shown_) {
        panel_.preferredProjectID = std::move(projectID);
        return;
    }
    if (projectID == panel_.preferredProjectID)
        return;
    startListing(panel_.preferredProjectChanged(projectID, context_.mirror.state()));
}

void ProjectFileSyncPanel::reload()
{
    startListing(panel_.reload(context_.mirror.state()));
}

void ProjectFileSyncPanel::openFolder(const FileEntry& entry)
{
    // The check in showItemMenu() is not enough: work may begin while the menu is open, and its
    // "open folder" item would then arrive here in the middle of it.
    if (panel_.isBusy(context_.mirror.state()))
        return;
    startListing(panel_.openFolder(entry, context_.mirror.state()));
}

void ProjectFileSyncPanel::goUp()
{
    startListing(panel_.goUp(context_.mirror.state()));
}

void ProjectFileSyncPanel::goHome()
{
    startListing(panel_.goHome(context_.mirror.state()));
}

// The common end of every navigation step. It renders before looking at the request, because
// panel_ may have changed even when there is nothing to list, and because the loading state should
// be visible while the call runs.
void ProjectFileSyncPanel::startListing(std::optional<Panel::ListingRequest> request)
{
    render();
    if (!request)
        return;
    context_.actions.run<Listing>(
        listingLabel(*request), this,
        [bindingID = request->bindingID, path = request->path](App::AppModel& model) {
            // Both sides are fetched by one call and arrive as a pair, so the panes are filled
            // from the same reply.
            return model.projectSynchronizer()->listBothSides(bindingID, path, model.projectSyncModel());
        },
        [this, token = request->token](ActionResult<Listing> result) {
            // The token goes back with the reply, so that panel_ can tell which request it
            // answers; the user may have moved on to another folder meanwhile. A run that yields
            // neither a value nor an error text is passed on as a failure with an empty string.
            if (result.value)
                panel_.finishListing(token, std::move(result.value->first), std::move(result.value->second));
            else
                panel_.failListing(token, result.error.value_or(std::string()));
            render();
        });
}

void ProjectFileSyncPanel::perform(const std::string& path, bool isDirectory, Direction direction)
{
    startAction(panel_.perform(path, isDirectory, direction, context_.mirror.state()));
}

// Transfers, kept deletions, ignore changes and saved rules all start here. The first render()
// also covers the case where panel_ returns no request, so that whatever it recorded instead is
// shown.
void ProjectFileSyncPanel::startAction(std::optional<Panel::ActionRequest> request)
{
    render();
    if (!request)
        return;
    const char* what = request->removal ? "keep sync deletion" : "transfer sync files";
    // The returned handle is what cancelAction(), hideEvent() and the destructor use to stop the
    // work. The request is copied into the lambda, as the argument does not outlive this call.
    actionTask_ = context_.actions.run<void>(
        what, this, [request = *request](App::AppModel& model) { return runAction(model, request); },
        [this, id = request->actionID, bindingID = request->bindingID](ActionResult<void> result) {
            // The handle is dropped first, so that a later cancel is not aimed at a run that has
            // ended.
            actionTask_ = {};
            // Old sync failures are settled only after a full success; a cancelled or failed run
            // leaves them standing.
            if (!result.error && !result.cancelled)
                settleResolvedConflicts(bindingID);
            // The action's ID tells panel_ which action ended. If it answers with a listing
            // request, the panes are read again to show the new contents; otherwise this just
            // renders.
            startListing(panel_.finishAction(id, result.cancelled, result.error, context_.mirror.state()));
        });
    render();
}

// A file copied or a deletion kept by hand resolves what stopped the last sync of its project.
void ProjectFileSyncPanel::settleResolvedConflicts(const std::string& bindingID)
{
    // The request names a binding while failures are kept by project, so the project ID is looked
    // up in the mirrored bindings. If there is no sync state, or the binding has gone since the
    // action began, nothing is settled.
    const auto& sync = context_.mirror.state().sync;
    if (!sync)
        return;
    for (const auto& binding : sync->bindings)
        if (binding.id == bindingID)
            settleSyncFailures(context_, binding.projectID,
                "Sync issue resolved in Folder Sync. Ready to send; no message was replayed.");
}

void ProjectFileSyncPanel::cancelAction()
{
    // Only asks the task to stop. The state is cleared later, when the completion callback in
    // startAction() reports the cancelled result to finishAction().
    actionTask_.cancel();
}

void ProjectFileSyncPanel::askDeletion(const FileEntry& entry, bool fromProxy)
{
    // Must come before showDeletion(), which opens a dialog only for a choice already stored in
    // panel_.
    panel_.askDeletion(entry, fromProxy);
    showDeletion();
}

void ProjectFileSyncPanel::setIgnored(const FileEntry& entry, bool ignored)
{
    startAction(panel_.setIgnored(entry, ignored, context_.mirror.state()));
}

void ProjectFileSyncPanel::openRules()
{
    // Stores the selection that showExclusions() reads; if panel_ sets none, no editor opens.
    panel_.openRules(context_.mirror.state());
    showExclusions();
}

void ProjectFileSyncPanel::showItemMenu(const FileEntry& entry, QPoint at)
{
    if (panel_.isBusy(context_.mirror.state()))
        return;
    // A menu still around from an earlier request is given up, so that itemMenu_ refers to the
    // newest one.
    if (itemMenu_)
        itemMenu_->deleteLater();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("syncItemMenu"));
    menu->setWindowTitle(QStringLiteral("Item actions"));
    const auto& sync = context_.mirror.state().sync;
    // The paths in conflict are drawn from the last sync error, as in render(), so the menu and
    // the rows work from the same set. Without a sync state there is no error to read.
    const auto conflicts = Panel::conflictPaths(sync ? sync->error : std::nullopt);
    for (const auto& item : panel_.itemMenu(entry, conflicts)) {
        if (item.kind == Kind::Divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = addMenuItem(*menu, item.label, item.destructive);
        action->setEnabled(item.enabled);
        // The entry and the kind are captured by value: the rows can be replaced by a render while
        // the menu is open, and a reference into them would then dangle.
        connect(action, &QAction::triggered, this, [this, entry, kind = item.kind] { chooseItem(entry, kind); });
    }
    // Deleted once the chosen item has run: a closing menu hides before its action triggers.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    itemMenu_ = menu;
    menu->popup(at);
}

void ProjectFileSyncPanel::chooseItem(const FileEntry& entry, Kind kind)
{
    switch (kind) {
    case Kind::OpenFolder:
        openFolder(entry);
        return;
    case Kind::CompareVersions:
        compareVersions(entry);
        return;
    case Kind::Upload:
    case Kind::Download:
    case Kind::Sync:
        // A temporary menu item translates the kind into a direction. The result is dereferenced
        // unchecked, so a kind added to this group must have a direction too.
        perform(entry.path, entry.isDirectory, *Panel::MenuItem{kind, {}}.direction());
        return;
    case Kind::KeepProxyDeletion:
        // The flag names the side opposite to the one in the kind: keeping the Proxy's deletion
        // passes false, and keeping the local deletion passes true.
        askDeletion(entry, false);
        return;
    case Kind::KeepLocalDeletion:
        askDeletion(entry, true);
        return;
    case Kind::Ignore:
        setIgnored(entry, true);
        return;
    case Kind::RemoveIgnore:
        setIgnored(entry, false);
        return;
    case Kind::EditRules:
        openRules();
        return;
    case Kind::Divider:
        // Dividers are added as separators with no handler, so this case is not reached from the
        // menu; it keeps the switch complete.
        return;
    }
}

// Runs apart from startAction(): it has no action ID and its handle is not kept, so the panel's
// "Cancel" does not reach it. The binding and path are copied at the start, and a later change of
// project does not alter what is compared.
void ProjectFileSyncPanel::compareVersions(const FileEntry& entry)
{
    using Versions = Sync::ProjectSynchronizer::BothVersions;
    context_.actions.run<Versions>(
        "compare sync versions", this,
        [bindingID = panel_.selectedBinding, path = entry.path](App::AppModel& model) {
            return model.projectSynchronizer()->compareVersions(bindingID, path, model.projectSyncModel());
        },
        [this, path = entry.path](ActionResult<Versions> result) {
            if (!result.value) {
                // A failed comparison opens no sheet; its text goes to the same issue line that
                // render() fills for the rest of the panel.
                panel_.issue = result.error.value_or(std::string());
                render();
                return;
            }
            // A comparison still open from before is closed, so that a new one replaces it instead
            // of stacking on top.
            if (comparison_)
                comparison_->close();
            auto* sheet = new VersionComparisonView(Panel::compareVersions(path, result.value->local, result.value->proxy), this);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            comparison_ = sheet;
            sheet->open();
        });
}

void ProjectFileSyncPanel::showDeletion()
{
    // Needs a pending choice and no dialog already on screen, so a second call while one is open
    // changes nothing.
    if (!panel_.deletion || deletionDialog_)
        return;
    // Copied because the answer comes later, through the callback, when panel_.deletion may have
    // changed. What is confirmed is thus the choice that the dialog described.
    const Panel::DeletionChoice choice = *panel_.deletion;
    // The path in the message is outside text: the box shows it plain.
    auto* dialog = new AlertBox(panelText(choice.title()), panelText(choice.message()), this);
    dialog->setObjectName(QStringLiteral("deletionDialog"));
    dialog->setSymbol("exclamationmark.triangle.fill", Palette::warning);
    QPushButton* remove = dialog->addButton(panelText(choice.buttonLabel()), AlertBox::Role::Destructive);
    remove->setObjectName(QStringLiteral("confirmDeletion"));
    dialog->addButton(QStringLiteral("Cancel"), AlertBox::Role::Cancel);
    deletionDialog_ = dialog;
    dialog->openModal([this, choice](int button) {
        // Buttons are numbered in the order they were added, so 0 is the destructive one. Any
        // other answer withdraws the choice; adding another button ahead of it would shift this
        // meaning.
        if (button == 0) {
            startAction(panel_.confirmDeletion(choice, context_.mirror.state()));
            return;
        }
        panel_.dismissDeletion();
        render();
    });
}

void ProjectFileSyncPanel::showExclusions()
{
    if (!panel_.exclusionSelection || exclusionsEditor_)
        return;
    // The callback runs after a successful save but before the sheet closes, so rulesSaved() is
    // called while exclusionSelection is still set.
    auto* editor = new ProjectExclusionsView(context_, panel_.exclusionSelection->root, [this] {
        startAction(panel_.rulesSaved(context_.mirror.state()));
    }, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // QDialog emits finished for saving and cancelling alike, so the selection is cleared however
    // the sheet ends.
    connect(editor, &QDialog::finished, this, [this] { panel_.exclusionSelection.reset(); });
    exclusionsEditor_ = editor;
    editor->open();
}

QMenu* ProjectFileSyncPanel::itemMenu() const
{
    return itemMenu_;
}

AlertBox* ProjectFileSyncPanel::deletionDialog() const
{
    return deletionDialog_;
}

ProjectExclusionsView* ProjectFileSyncPanel::exclusionsEditor() const
{
    return exclusionsEditor_;
}

// Can be called at any time once the widgets are built. It starts no work and derives everything
// from the current state, so an extra call is harmless and callers need not say what changed.
void ProjectFileSyncPanel::render()
{
    const ModelState& state = context_.mirror.state();
    const auto bindings = panel_.visibleBindings(state);
    const bool busy = panel_.isBusy(state);
    // The refresh button sits in the header, outside the location row, and so has to be disabled
    // separately.
    refresh_->setEnabled(!busy);
    emptyState_->setVisible(bindings.empty());
    content_->setVisible(!bindings.empty());
    renderPicker(bindings);
    // Disabling the row disables its children, the rules button included. The "up" button has its
    // own condition as well, and Qt keeps it disabled when the row is enabled again, so it works
    // only when the panel is idle and there is a folder above.
    locationRow_->setEnabled(!busy);
    up_->setEnabled(panel_.canGoUp());
    location_->setText(panelText(panel_.locationText(state)));
    loadingSpinner_->setVisible(panel_.loading);
    const auto conflicts = ProjectFileSyncPanelViewModel::conflictPaths(state.sync ? state.sync->error : std::nullopt);
    local_->render(panel_.pane(false, conflicts), busy);
    proxy_->render(panel_.pane(true, conflicts), busy);
    renderStatus(panel_.statusArea(state));
    issue_->setVisible(panel_.issue.has_value());
    issue_->setText(panelText(panel_.issue.value_or(std::string())));
}

void ProjectFileSyncPanel::renderPicker(const std::vector<Sync::Bindings::ProjectSyncBinding>& bindings)
{
    std::vector<std::pair<std::string, std::string>> choices;
    choices.reserve(bindings.size());
    for (const auto& binding : bindings)
        choices.emplace_back(binding.id, binding.name);
    // Refilling the box and setting its index would otherwise emit change signals that look like a
    // new selection.
    const QSignalBlocker quiet(picker_);
    // The items are rebuilt only when an ID, a name or the order differs, so the frequent renders
    // during a transfer leave the list alone.
    if (choices != pickerChoices_) {
        pickerChoices_ = std::move(choices);
        picker_->clear();
        for (const auto& [id, name] : pickerChoices_)
            picker_->addItem(panelText(name));
    }
    // If the selected binding is not among the choices, -1 stays and the box shows no project,
    // rather than a wrong one.
    int selected = -1;
    for (std::size_t index = 0; index < pickerChoices_.size(); ++index) {
        if (pickerChoices_[index].first == panel_.selectedBinding)
            selected = int(index);
    }
    picker_->setCurrentIndex(selected);
}

void ProjectFileSyncPanel::renderStatus(const Panel::StatusArea& area)
{
    progress_->setVisible(area.fraction.has_value());
    // The conversion cuts off the rest: 0.3337 gives 333 of 1000. Without a fraction the bar is
    // hidden and goes back to 0, so it does not reappear with an old value.
    progress_->setValue(int(area.fraction.value_or(0) * progressSteps));
    busyRow_->setVisible(area.busyRow);
    busyStatus_->setText(panelText(area.status));
    cancel_->setVisible(area.showsCancel);
    // The line gives way to the busy row, which carries the same text beside its spinner, and it
    // takes no space when there is nothing to say.
    statusLine_->setVisible(!area.busyRow && !area.status.empty());
    statusLine_->setText(panelText(area.status));
}

} // namespace Ambrel::UI
