#pragma once

#include "Ambrel/UIModels/Settings/ProjectsSettingsViewModel.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QToolButton;

namespace Ambrel::UI {

// One project of the Project page: its name and folder, the agent its sessions start with, and
// the trash, which removes it at once.
class ProjectRow : public QWidget {
    Q_OBJECT
public:
    struct Model {
        ProjectsSettingsViewModel::ProjectRow project;
        std::vector<ProjectsSettingsViewModel::AgentChoice> agents;
        bool operator==(const Model&) const = default;
    };
    struct Actions {
        std::function<void(const std::string& projectId, const std::string& agentId)> chooseAgent;
        std::function<void(const std::string& projectId)> remove;
    };

    ProjectRow(const Model& model, Actions actions, QWidget* parent = nullptr);

    void render(const Model& model);

private:
    Actions actions_;
    std::optional<Model> shown_;
    QLabel* name_;
    QLabel* path_;
    QComboBox* agent_;
    QToolButton* trash_;
};

} // namespace Ambrel::UI
