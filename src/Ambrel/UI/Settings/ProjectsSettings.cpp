/*
 * Shows the default workspace and the project list, and turns the user's edits into changes of the
 * host configuration. Edits are posted to the model and do not touch the widgets; the page follows
 * when the mirror reports the Host field and render() runs. Writing the workspace guide goes to
 * the worker instead. Folder choices come back through callbacks that may outlive the page, so
 * those hold a QPointer and check it first.
 */
#include "Ambrel/UI/Settings/ProjectsSettings.hpp"

#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Host/HostConfig.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/Host/WorkspaceGuide.hpp"
#include "Ambrel/UI/Kit/FolderChooser.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/SymbolIcon.hpp"
#include "Ambrel/UI/MainWindow/ProjectPicker.hpp"
#include "Ambrel/UI/Settings/ProjectRow.hpp"
#include "Ambrel/UI/Settings/SettingsSection.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UI/Shell/UIWorker.hpp"
#include "Ambrel/UIModels/Settings/ProjectsSettingsViewModel.hpp"
#include "Platform/AppDirectories.hpp"
#include "Platform/FileRevealer.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Ambrel::UI {

namespace {

constexpr const char* workspacePanelMessage = "Choose the folder new tasks start in";

// The id tells the rows apart, so a project keeps its key when its name, folder or agent changes.
std::string projectRowKey(const ProjectRow::Model& model)
{
    return model.project.id;
}

} // namespace

ProjectsSettings::ProjectsSettings(UIContext& context, std::filesystem::path home, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , home_(home.empty() ? Platform::AppDirectories::home() : std::move(home))
{
    setObjectName(QStringLiteral("projectsSettings"));
    setAccessibleName(QStringLiteral("Project"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* workspace = new SettingsSection(QStringLiteral("Workspace"),
        QStringLiteral("New tasks from the Mac, phone or Watch start here when no project is chosen. Ask the agent to "
                       "\u201Cmake an xxx project\u201D and it creates a folder here and keeps going."));
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    auto* icon = decorativeSymbol("tray.full.fill", Palette::accent, 18);
    line->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(plainLabel(QStringLiteral("Default Workspace"), 13));
    workspacePath_ = plainLabel({}, 11);
    workspacePath_->setObjectName(QStringLiteral("workspacePath"));
    setInk(*workspacePath_, Palette::secondary);
    texts->addWidget(workspacePath_);
    line->addLayout(texts, 1);
    auto* reveal = new QPushButton(QStringLiteral("Show in Folder"));
    reveal->setObjectName(QStringLiteral("showWorkspace"));
    connect(reveal, &QPushButton::clicked, this, &ProjectsSettings::showWorkspace);
    line->addWidget(reveal, 0, Qt::AlignVCenter);
    auto* change = new QPushButton(QStringLiteral("Change…"));
    change->setObjectName(QStringLiteral("changeWorkspace"));
    connect(change, &QPushButton::clicked, this, &ProjectsSettings::changeWorkspace);
    line->addWidget(change, 0, Qt::AlignVCenter);
    workspace->rows()->addLayout(line);
    column->addWidget(workspace);

    auto* projects = new SettingsSection(QStringLiteral("Projects your phone can access"),
        QStringLiteral("Choose project root folders. Agents only work inside them."));
    projects->setObjectName(QStringLiteral("projects"));
    auto* add = new QPushButton(QStringLiteral("Add Project Folder…"));
    add->setObjectName(QStringLiteral("addProjectFolder"));
    connect(add, &QPushButton::clicked, this, &ProjectsSettings::addProjectFolder);
    projects->rows()->addWidget(add, 0, Qt::AlignLeft);
    column->addWidget(projects);
    column->addStretch();

    // The rows go before the button.
    auto* rowsBox = new QVBoxLayout;
    rowsBox->setSpacing(6);
    projects->rows()->insertLayout(0, rowsBox);
    // rows_ is a member, so it is destroyed before QWidget's destructor deletes the child widgets
    // and layouts, including the one it was given here.
    rows_ = std::make_unique<KeyedRows<ProjectRow>>(*rowsBox, projectRowKey, [this](const ProjectRow::Model& model) {
        ProjectRow::Actions actions{
            [this](const std::string& project, const std::string& agent) { setDefaultAgent(project, agent); },
            [this](const std::string& project) { removeProject(project); }};
        return new ProjectRow(model, std::move(actions));
    });

    // Comes last because render() needs both workspacePath_ and rows_. It is also what fills
    // workspace_, which the Show and Change buttons start from.
    context_.mirror.watch({ModelField::Host}, this, [this](const ModelState& state) {
        render(ProjectsSettingsViewModel::make(state.host, home_));
    });
}

// Defined here, where KeyedRows and ProjectRow are complete types, as destroying rows_ requires.
ProjectsSettings::~ProjectsSettings() = default;

// Keeps the workspace's real path beside the text made for display, because the buttons need a
// path they can open.
void ProjectsSettings::render(const ProjectsSettingsViewModel& model)
{
    workspace_ = model.workspace;
    workspacePath_->setText(QString::fromStdString(model.workspaceText));
    // Each row's model carries the whole list of agents, so a change in that list makes the models
    // of all rows compare unequal, not just those of projects that use the agent.
    std::vector<ProjectRow::Model> rows;
    for (const auto& project : model.projects)
        rows.push_back({project, model.agents});
    rows_->render(rows);
}

void ProjectsSettings::showWorkspace()
{
    // The guide is written away from the GUI thread; the folder exists by the time it is shown.
    context_.worker.run<bool>(this, "showWorkspace",
        [folder = workspace_] {
            Host::refreshWorkspaceGuide(folder);
            return true;
        },
        [this, folder = workspace_](bool) { context_.revealer.reveal(folder); });
}

void ProjectsSettings::changeWorkspace()
{
    const QString message = QString::fromUtf8(workspacePanelMessage);
    // Opens in the parent of the current workspace, so that the current folder can be seen among
    // its neighbours: for /home/me/Work the chooser starts in /home/me.
    FolderChooser::choose(context_.worker, {message, QStringLiteral("Choose"), workspace_.parent_path()}, this,
        [self = QPointer<ProjectsSettings>(this), message](const std::vector<std::filesystem::path>& picked) {
            if (!self)
                return;
            // The picked folder still has to pass acceptedFolder(), which gets the window and the
            // same message. When it returns nothing, the workspace stays as it was.
            if (auto folder = ProjectPicker::acceptedFolder(self->window(), message,
                    QString::fromStdString(picked.front().string())))
                self->setWorkspace(*folder);
        });
}

// Starts two jobs that do not wait for each other: the model stores the path, and the worker
// writes the guide into the new folder. workspace_ and the path on the page are left alone here;
// they change when the new configuration comes back through render().
void ProjectsSettings::setWorkspace(const std::filesystem::path& folder)
{
    context_.actions.post("setWorkspacePath",
        [path = folder.string()](App::AppModel& model) { model.host().update([&](Host::HostConfig& config) {
            config.workspacePath = path;
        }); });
    context_.worker.run<bool>(this, "workspaceGuide", [folder] {
        // The result means nothing and the completion handler ignores it; the job is run for its
        // effect on the folder.
        Host::refreshWorkspaceGuide(folder);
        return true;
    }, [](bool) {});
}

void ProjectsSettings::addProjectFolder()
{
    ProjectPicker::chooseProjectFolder(context_.worker, this, [self = QPointer<ProjectsSettings>(this)](const std::filesystem::path& folder) {
        if (!self)
            return;
        // The folder is copied into the action, which therefore needs neither the page nor the
        // chooser when it runs. The new row appears with the next Host change.
        self->context_.actions.post("ensureProject", [folder](App::AppModel& model) { model.host().ensureProject(folder); });
    });
}

void ProjectsSettings::setDefaultAgent(const std::string& projectId, const std::string& agentId)
{
    context_.actions.post("setDefaultAgent", [projectId, agentId](App::AppModel& model) {
        model.host().update([&](Host::HostConfig& config) {
            // Looks the project up when the action runs, not when the agent was chosen. If the
            // project has been removed in between, nothing is changed.
            const auto found = std::find_if(config.projects.begin(), config.projects.end(),
                [&](const Host::Project& project) { return project.id == projectId; });
            if (found != config.projects.end())
                found->defaultAgentId = agentId;
        });
    });
}

void ProjectsSettings::removeProject(const std::string& projectId)
{
    // Copies the id, because the string may belong to the very row that disappears once the
    // project is gone.
    context_.actions.post("removeProject", [projectId](App::AppModel& model) { model.host().removeProject(projectId); });
}

} // namespace Ambrel::UI
