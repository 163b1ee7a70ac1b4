#pragma once

#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>

class QLabel;
class QVBoxLayout;

namespace Ambrel::UI {

class ProjectRow;
struct ProjectsSettingsViewModel;
struct UIContext;
template <typename Row>
class KeyedRows;

// The Project page: the default workspace where tasks without a project start, and this
// computer's project folders with the agent each starts with. Every change is written at once.
class ProjectsSettings : public QWidget {
    Q_OBJECT
public:
    // `home` is the folder shown as "~".
    explicit ProjectsSettings(UIContext& context, std::filesystem::path home = {}, QWidget* parent = nullptr);
    ~ProjectsSettings() override;

    // "Show in Folder", "Change…" and "Add Project Folder…".
    void showWorkspace();
    void changeWorkspace();
    void addProjectFolder();

private:
    void render(const ProjectsSettingsViewModel& model);
    void setWorkspace(const std::filesystem::path& folder);
    void setDefaultAgent(const std::string& projectId, const std::string& agentId);
    void removeProject(const std::string& projectId);

    UIContext& context_;
    std::filesystem::path home_;
    std::filesystem::path workspace_;
    QLabel* workspacePath_;
    std::unique_ptr<KeyedRows<ProjectRow>> rows_;
};

} // namespace Ambrel::UI
