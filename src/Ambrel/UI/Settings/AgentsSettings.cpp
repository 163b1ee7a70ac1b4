/*
 * Shows the coding agents in two sections, added and available, each filled by its own set of
 * keyed rows. Changes to the host or agent state arrive through the mirror, become a view model
 * and are rendered into both sets. Clicks go the other way: a row calls back with its agent's id,
 * and an action changes the model. The rows are not moved by the click itself, but follow when the
 * changed state comes back.
 */
#include "Ambrel/UI/Settings/AgentsSettings.hpp"

#include "Ambrel/Agents/AgentRegistry.hpp"
#include "Ambrel/App/AppModel.hpp"
#include "Ambrel/Host/HostStore.hpp"
#include "Ambrel/UI/Kit/Ink.hpp"
#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UI/Kit/PlainLabel.hpp"
#include "Ambrel/UI/Kit/Theme.hpp"
#include "Ambrel/UI/Settings/AgentRow.hpp"
#include "Ambrel/UI/Settings/SettingsSection.hpp"
#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Settings/AgentsSettingsViewModel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Ambrel::UI {

namespace {

std::string agentRowKey(const AgentRowViewModel& row)
{
    return row.key;
}

} // namespace

// The sections and the placeholder are built first, then the row sets that write into their
// layouts, and the watch last, since its callback uses all of them.
AgentsSettings::AgentsSettings(UIContext& context, AgentCommandRow::RunInTerminal runInTerminal, QWidget* parent)
    : QWidget(parent)
    , context_(context)
    , runInTerminal_(std::move(runInTerminal))
{
    setObjectName(QStringLiteral("agentsSettings"));
    setAccessibleName(QStringLiteral("Coding Agent"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* added = new SettingsSection(QStringLiteral("Added"),
        QStringLiteral("Only agents added here appear in the new-session menu, on your phone and in usage."));
    added->setObjectName(QStringLiteral("addedAgents"));
    auto* checkAgain = new QPushButton(QStringLiteral("Check Again"));
    checkAgain->setObjectName(QStringLiteral("checkAgain"));
    checkAgain->setFont(Theme::get().font(11.5));
    connect(checkAgain, &QPushButton::clicked, this, &AgentsSettings::checkAgain);
    added->headerRow()->addWidget(checkAgain);
    empty_ = plainLabel(QStringLiteral("No coding agent added yet. Add the one you use from below."), 12.5);
    empty_->setObjectName(QStringLiteral("noAgentAdded"));
    setInk(*empty_, Palette::secondary);
    added->rows()->addWidget(empty_);
    column->addWidget(added);

    auto* available = new SettingsSection(QStringLiteral("Available"),
        QStringLiteral("Ambrel doesn't provide models or change your terminal setup. Model accounts and costs are up "
                       "to each agent."));
    available->setObjectName(QStringLiteral("availableAgents"));
    available_ = available;
    column->addWidget(available);
    column->addStretch();

    // Makes the row factory for either section. The flag sets both the button's wording and its
    // effect: a row made with true says "Remove" and calls setEnabled(id, false), while one made
    // with false says "Add" and calls setEnabled(id, true).
    const auto make = [this](bool isAdded) {
        return [this, isAdded](const AgentRowViewModel& model) {
            AgentRow::Actions actions{[this, isAdded](const std::string& id) { setEnabled(id, !isAdded); },
                [this](const std::string& id) { installAdapter(id); }, runInTerminal_};
            return new AgentRow(model, isAdded, std::move(actions));
        };
    };
    // The placeholder stays first in its card.
    addedRows_ = std::make_unique<KeyedRows<AgentRow>>(*added->rows(), agentRowKey, make(true), 1);
    // This card holds no placeholder, so unlike the added rows these need no offset.
    availableRows_ = std::make_unique<KeyedRows<AgentRow>>(*available->rows(), agentRowKey, make(false));

    context_.mirror.watch({ModelField::Host, ModelField::Agents}, this,
        [this](const ModelState& state) { render(AgentsSettingsViewModel::make(state)); });
}

// Defined here, where KeyedRows and AgentRow are complete types, as deleting the row sets
// requires.
AgentsSettings::~AgentsSettings() = default;

// Takes the row's key, as given by agentRowKey, and searches the added rows before the available
// ones.
AgentRow* AgentsSettings::row(const std::string& key) const
{
    if (AgentRow* found = addedRows_->row(key))
        return found;
    return availableRows_->row(key);
}

// Checks the agents whenever the page is shown, so a tool installed in the meantime can be noticed
// without pressing "Check Again".
void AgentsSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    checkAgain();
}

// With no agent added, the first section stays with its placeholder and "Check Again". With none
// available, the whole second section disappears, heading included. For 0 added and 3 available,
// the placeholder and both sections are visible.
void AgentsSettings::render(const AgentsSettingsViewModel& model)
{
    empty_->setVisible(model.added.empty());
    addedRows_->render(model.added);
    availableRows_->render(model.available);
    available_->setVisible(!model.available.empty());
}

void AgentsSettings::checkAgain()
{
    context_.actions.run<void>("refreshAgents", this, [](App::AppModel& model) { return model.refreshAgents(); });
}

// Concerns an agent, not this widget; the name hides QWidget::setEnabled(bool) within the class.
void AgentsSettings::setEnabled(const std::string& id, bool enabled)
{
    context_.actions.run<void>("setAgentEnabled", this, [id, enabled](App::AppModel& model) -> asio::awaitable<void> {
        // The choice is stored first, so that the agent list and then the usage are refreshed with
        // it already in place.
        model.host().setAgentEnabled(id, enabled);
        model.refreshAgentInfos();
        co_await model.refreshUsage();
    });
}

void AgentsSettings::installAdapter(const std::string& id)
{
    context_.actions.run<void>("installAdapter", this, [id](App::AppModel& model) -> asio::awaitable<void> {
        // The registry installs on its own strand; the agents offered are rebuilt back on the model's.
        if (const auto registry = model.registry())
            co_await asio::co_spawn(registry->strand(), registry->installAdapter(id), asio::use_awaitable);
        // Runs even when there is no registry and nothing was installed; with one, it waits until
        // the installation has ended.
        model.refreshAgentInfos();
    });
}

} // namespace Ambrel::UI
