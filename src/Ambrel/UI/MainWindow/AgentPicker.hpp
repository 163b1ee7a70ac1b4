#pragma once

#include "Ambrel/UIModels/MainWindow/AgentPickerViewModel.hpp"

#include <QToolButton>

#include <functional>
#include <optional>
#include <string>

class QMenu;

namespace Ambrel::UI {

struct UIContext;

// The agent menu of the new-session composer: a flat button with the chosen agent's icon and
// name, whose menu lists the enabled agents (only ready ones can be chosen) and leads to the
// Agents settings page. It follows the registry and the host configuration; choosing calls
// `onChosen`, and the host gives the choice back through setAgentId.
class AgentPicker : public QToolButton {
    Q_OBJECT
public:
    AgentPicker(UIContext& context, std::function<void(const std::string&)> onChosen, QWidget* parent = nullptr);

    void setAgentId(const std::string& agentId);
    QMenu* menu() const { return menu_; }
    const std::optional<AgentPickerViewModel>& shown() const { return shown_; }

private:
    void refresh();
    void render(const AgentPickerViewModel& model);
    void fillMenu(const AgentPickerViewModel& model);

    UIContext& context_;
    std::function<void(const std::string&)> onChosen_;
    std::string agentId_;
    QMenu* menu_;
    std::optional<AgentPickerViewModel> shown_;
};

} // namespace Ambrel::UI
