/*
 * Keeps a tool button and its popup menu in step with the mirrored application state, and turns
 * the user's picks into calls of onChosen_. State changes, a new project id and a finished search
 * for recent folders lead to refresh(), which builds a view model from the mirror, projectId_ and
 * shown_->recent and hands it to render(). A listed row passes its tag straight to onChosen_,
 * while a picked folder is first made a project by an action on the model, whose id is then passed
 * on. A choice leaves projectId_ alone, so the button follows only when the owner calls
 * setProjectId.
 */
#include "Ambrel/UI/MainWindow/ProjectPicker.hpp"

#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Sync/ProjectSuggestions.hpp"
#include "Ambrel/Host/ProjectFolderRefusal.hpp"
#include "Ambrel/UI/Kit/AlertBox.hpp"
#include "Ambrel/UI/Kit/FolderChooser.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/PlainText.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UI/SyncViews/ProjectExclusionsView.hpp"
#include "Ambrel/UI/SyncViews/ProjectSyncView.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"
#include "Ambrel/UIModels/MainWindow/ProjectPickerViewModel.hpp"
#include "Platform/AppDirectories.hpp"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>

namespace Ambrel::UI {

namespace {

constexpr int pickerSymbolSize = 12;

constexpr int chevronSize = 9;
// Where the button's face starts drawing its symbol.
constexpr int contentMargin = 3;

} // namespace

// The recent folders are an input that is built into a new model at each refresh; the model is
// what render() compares against, and it is empty until the first rendering.
struct ProjectPicker::Shown {
    std::vector<Sync::ProjectSuggestions::Folder> recent;
    std::optional<ProjectPickerViewModel> model;
};

ProjectPicker::ProjectPicker(UIContext& context, std::function<void(const std::string&)> onChosen, QWidget* parent)
    : QToolButton(parent)
    , context_(context)
    , onChosen_(std::move(onChosen))
    , shown_(std::make_unique<Shown>())
    , menu_(new QMenu(this))
{
    setObjectName(QStringLiteral("projectPicker"));
    menu_->setObjectName(QStringLiteral("projectPickerMenu"));
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(pickerSymbolSize, pickerSymbolSize));
    // The menu opens without a nested event loop.
    connect(this, &QToolButton::clicked, this, [this] { menu_->popup(mapToGlobal(rect().bottomLeft())); });
    // The callback ignores the state it is handed, because refresh() reads the mirror itself and
    // adds projectId_ and the recent folders, which are the picker's own.
    context.mirror.watch({ModelField::Host, ModelField::Sync, ModelField::RemoteHost, ModelField::LocalDeviceId,
                             ModelField::UpstreamProxyPairing, ModelField::RemoteSyncBusy, ModelField::Mode},
        this, [this](const ModelState&) { refresh(); });
}

// Defined here, where Shown is complete: the header only declares it, and the unique_ptr needs the
// full type to delete it.
ProjectPicker::~ProjectPicker() = default;

const ProjectPickerViewModel* ProjectPicker::shown() const
{
    // The pointer leads into the stored model, which a later render() overwrites, so callers
    // should read it at once and not keep it.
    return shown_->model ? &*shown_->model : nullptr;
}

void ProjectPicker::setProjectId(std::optional<std::string> projectId)
{
    projectId_ = std::move(projectId);
    refresh();
}

QSize ProjectPicker::sizeHint() const
{
    // Makes room for the chevron that paintEvent adds: 9 pixels of symbol and 6 of spacing, 15 in
    // all. The height stays the button's own.
    return QToolButton::sizeHint() + QSize(chevronSize + 6, 0);
}

void ProjectPicker::paintEvent(QPaintEvent* event)
{
    // The button's own face draws symbol and title from its left; the down chevron follows.
    QToolButton::paintEvent(event);
    QPainter painter(this);
    // Measures what the base class drew: the icon, a gap of 4 and the text. With a 12-pixel icon
    // and a title 60 pixels wide this is 76, so the chevron starts at x = 3 + 76 + 4 = 83.
    const int content = iconSize().width() + 4 + fontMetrics().horizontalAdvance(text());
    const QPixmap chevron = Theme::get().symbol("chevron.down", Theme::get().color(Palette::secondary), chevronSize);
    painter.drawPixmap(contentMargin + content + 4, (height() - chevronSize) / 2, chevron);
}

void ProjectPicker::showEvent(QShowEvent* event)
{
    QToolButton::showEvent(event);
    // Each showing searches again, so the menu can pick up folders used since the last one.
    loadRecentFolders();
}

void ProjectPicker::refresh()
{
    render(ProjectPickerViewModel::make(context_.mirror.state(), projectId_, shown_->recent));
}

void ProjectPicker::render(const ProjectPickerViewModel& model)
{
    // An equal model leaves the menu alone, so a state change that doesn't matter here won't
    // rebuild a menu the user has open. An empty optional equals no model, so the first call gets
    // through.
    if (shown_->model == model)
        return;
    if (!shown_->model || shown_->model->symbol != model.symbol)
        setSymbolIcon(*this, model.symbol, Palette::secondary, pickerSymbolSize);
    setText(plainActionText(visibleName(model.title)));
    setAccessibleName(shownName(model.title));
    setPlainToolTip(*this, shownLine(model.tooltip));
    fillMenu(model);
    // Stored last, since the symbol test above needs the previous model.
    shown_->model = model;
}

void ProjectPicker::fillMenu(const ProjectPickerViewModel& model)
{
    menu_->clear();
    // clear() deletes the menu's own actions but not the action group, which is a child of the
    // menu; without this loop each filling would leave one more group behind.
    for (QActionGroup* group : menu_->findChildren<QActionGroup*>())
        delete group;
    auto* rows = new QActionGroup(menu_);
    rows->setExclusive(true);
    for (const auto& row : model.rows) {
        QAction* action = menu_->addAction(plainActionText(visibleName(row.title)));
        action->setCheckable(true);
        action->setChecked(row.checked);
        rows->addAction(action);
        // The tag is copied into the closure, because the click comes long after this call, when
        // the model passed in may be gone.
        connect(action, &QAction::triggered, this, [this, tag = row.tag] { onChosen_(tag); });
    }
    // Recent folders stand outside the exclusive group and carry no check mark, since picking one
    // has to make it a project first.
    if (!model.recent.empty()) {
        menu_->addSection(QString::fromUtf8(ProjectPickerViewModel::recentHeader));
        for (const auto& folder : model.recent) {
            QAction* action = menu_->addAction(plainActionText(visibleName(folder.title)));
            connect(action, &QAction::triggered, this, [this, path = folder.path] { chooseRecent(path); });
        }
    }
    menu_->addSeparator();
    QAction* add = menu_->addAction(QStringLiteral("Add Project Folder\u2026"));
    connect(add, &QAction::triggered, this, &ProjectPicker::addProjectFolder);
    if (model.exclusionRoot) {
        QAction* exclusions = menu_->addAction(QStringLiteral("Sync Exclusions\u2026"));
        exclusions->setEnabled(model.exclusionsEnabled);
        // With false, closing the exclusions sheet doesn't lead on to ensureProject, unlike the
        // way through addProjectFolder.
        connect(exclusions, &QAction::triggered, this,
            [this, root = *model.exclusionRoot] { openExclusions(root, false); });
    }
    if (model.showsSyncDetails) {
        QAction* details = menu_->addAction(QStringLiteral("Sync Details\u2026"));
        setSymbolIcon(*details, "arrow.triangle.2.circlepath", Palette::ink, 14);
        details->setEnabled(model.syncDetailsEnabled);
        connect(details, &QAction::triggered, this, &ProjectPicker::openSyncDetails);
    }
}

void ProjectPicker::loadRecentFolders()
{
    const ModelState& state = context_.mirror.state();
    if (!ProjectPickerViewModel::loadsRecentFolders(state))
        return;
    // The exclusions are worked out from the mirror before the job starts, so the search on the
    // worker uses its own copy and doesn't touch the mirror.
    context_.worker.run<std::vector<Sync::ProjectSuggestions::Folder>>(
        this, "project picker recent folders",
        [excluding = ProjectPickerViewModel::recentExclusions(state)] {
            return Sync::ProjectSuggestions::recentFolders(excluding, ProjectPickerViewModel::recentLimit);
        },
        [this](std::vector<Sync::ProjectSuggestions::Folder> folders) {
            // The new list replaces the old one whole, so a folder dropped by chooseRecent returns
            // if the search still finds it.
            shown_->recent = std::move(folders);
            refresh();
        });
}

void ProjectPicker::chooseRecent(const std::filesystem::path& folder)
{
    // Takes the folder off the list at once, without waiting for ensureProject to finish. The path
    // is the menu closure's copy, so erasing the entry doesn't invalidate it.
    std::erase_if(shown_->recent, [&](const Sync::ProjectSuggestions::Folder& entry) { return entry.url == folder; });
    ensureProject(folder);
    refresh();
}

void ProjectPicker::addProjectFolder()
{
    // The dialog may outlive the picker.
    chooseProjectFolder(context_.worker, this, [picker = QPointer<ProjectPicker>(this)](const std::filesystem::path& folder) {
        if (!picker)
            return;
        // The mode is read when the folder arrives, not when the dialog opened, so a change made
        // in between counts.
        if (picker->context_.mirror.state().mode.clientUsesProxy()) {
            // The folder becomes a project only once its exclusions are saved.
            picker->openExclusions(folder, true);
            return;
        }
        picker->ensureProject(folder);
    });
}

void ProjectPicker::ensureProject(const std::filesystem::path& folder)
{
    context_.actions.run<Host::Project>(
        "ensureProject", this,
        [folder](App::AppModel& model) -> asio::awaitable<Host::Project> { co_return model.host().ensureProject(folder); },
        [this](ActionResult<Host::Project> result) {
            // Without a value onChosen_ isn't called, and the choice stays as it was.
            if (result.value)
                onChosen_(result.value->id);
        });
}

void ProjectPicker::openExclusions(const std::filesystem::path& root, bool addingProject)
{
    auto* sheet = new ProjectExclusionsView(context_, root, [picker = QPointer<ProjectPicker>(this), root, addingProject] {
        if (picker && addingProject)
            picker->ensureProject(root);
    }, window());
    // The sheet is a child of the window, so without this attribute a closed sheet would stay in
    // memory until the window goes.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

void ProjectPicker::openSyncDetails()
{
    ProjectSyncView::present(context_, this, [picker = QPointer<ProjectPicker>(this)](const std::string& projectID) {
        if (picker)
            picker->onChosen_(projectID);
    });
}

void ProjectPicker::chooseProjectFolder(
    UIWorker& worker, QWidget* parent, std::function<void(const std::filesystem::path&)> chosen)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    FolderChooser::Options options{QStringLiteral("Choose a project folder, or click New Folder to create one"),
        QStringLiteral("Choose Project"),
        documents.isEmpty() ? Platform::AppDirectories::home() : std::filesystem::path(documents.toStdString())};
    // The parent may be destroyed while the chooser is open. A refusal is then shown without a
    // parent window, but an accepted folder still reaches `chosen`, so callers must guard the
    // pointers they capture.
    FolderChooser::choose(worker, std::move(options), parent,
        [parent = QPointer<QWidget>(parent), chosen](const std::vector<std::filesystem::path>& picked) {
            if (auto folder = acceptedFolder(parent ? parent->window() : nullptr, QStringLiteral("Choose Project"),
                    QString::fromStdString(picked.front().string())))
                chosen(*folder);
        });
}

std::optional<std::filesystem::path> ProjectPicker::acceptedFolder(
    QWidget* parent, const QString& title, const QString& picked)
{
    // The check is made on the resolved path, so a link to a refused folder is judged by where it
    // leads, and the caller gets that same path.
    std::filesystem::path folder = Host::resolvedProjectFolder(picked.toStdString());
    const auto refusal = Host::projectFolderRefusal(folder);
    if (!refusal)
        return folder;
    auto* box = new AlertBox(title, QString::fromStdString(*refusal), parent);
    box->setSymbol("exclamationmark.triangle.fill", Palette::warning);
    box->setEscapeButton(box->addButton(QStringLiteral("OK"), AlertBox::Role::Default));
    box->openModal({});
    return std::nullopt;
}

} // namespace Ambrel::UI
