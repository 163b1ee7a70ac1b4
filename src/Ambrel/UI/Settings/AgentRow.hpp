#pragma once

#include "Ambrel/UIModels/Settings/AgentRowViewModel.hpp"
#include "Ambrel/UI/Settings/AgentCommandRow.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace Ambrel::UI {

class WrapLabel;

// One agent of the Coding Agent page: its icon, state and texts with the state's spinner or
// "Install Adapter", the trailing "Add" or "Remove", and beneath them its install and sign-in
// commands.
class AgentRow : public QWidget {
    Q_OBJECT
public:
    using Model = AgentRowViewModel;

    struct Actions {
        // "Add" on an available agent, "Remove" on an added one.
        std::function<void(const std::string& id)> toggle;
        std::function<void(const std::string& id)> installAdapter;
        AgentCommandRow::RunInTerminal runInTerminal;
    };

    AgentRow(const AgentRowViewModel& model, bool added, Actions actions, QWidget* parent = nullptr);

    void render(const AgentRowViewModel& model);

private:
    void renderCommands(const AgentRowViewModel& model);
    void refreshStatusIcon();

    bool added_;
    Actions actions_;
    std::optional<AgentRowViewModel> shown_;
    QLabel* status_;
    QLabel* name_;
    WrapLabel* detail_;
    WrapLabel* loginHint_;
    QProgressBar* spinner_;
    QPushButton* installAdapter_;
    QPushButton* toggle_;
    QVBoxLayout* commands_;
};

} // namespace Ambrel::UI
