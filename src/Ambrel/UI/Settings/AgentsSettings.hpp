#pragma once

#include "Ambrel/UI/Settings/AgentCommandRow.hpp"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QVBoxLayout;

namespace Ambrel::UI {

class AgentRow;
class SettingsSection;
struct AgentsSettingsViewModel;
struct UIContext;
template <typename Row>
class KeyedRows;

// The Coding Agent page: the agents this computer offers ("Added") and the rest of the
// catalogue ("Available"), each with its state and commands. Showing the page probes the agents
// again, as "Check Again" does.
class AgentsSettings : public QWidget {
    Q_OBJECT
public:
    // `runInTerminal` defaults to the desktop's terminal.
    explicit AgentsSettings(
        UIContext& context, AgentCommandRow::RunInTerminal runInTerminal = {}, QWidget* parent = nullptr);
    ~AgentsSettings() override;

    // The row of an agent's key, in either section; null when none.
    AgentRow* row(const std::string& key) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render(const AgentsSettingsViewModel& model);
    void checkAgain();
    void setEnabled(const std::string& id, bool enabled);
    void installAdapter(const std::string& id);

    UIContext& context_;
    AgentCommandRow::RunInTerminal runInTerminal_;
    QLabel* empty_;
    QWidget* available_;
    std::unique_ptr<KeyedRows<AgentRow>> addedRows_;
    std::unique_ptr<KeyedRows<AgentRow>> availableRows_;
};

} // namespace Ambrel::UI
