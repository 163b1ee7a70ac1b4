/*
 * Builds one agent's settings row by combining its fixed definition with the status of its last
 * probe. The state's kind drives the ready mark, the accessory and the source of the install
 * command.
 */
#include "Ambrel/UIModels/Settings/AgentRowViewModel.hpp"

#include "Ambrel/Agents/AgentDefinition.hpp"
#include "Ambrel/Agents/AgentStatus.hpp"

namespace Ambrel::UI {

namespace {

using Kind = Agents::AgentStatus::Kind;

AgentRowViewModel::Accessory accessoryOf(Kind kind)
{
    switch (kind) {
    case Kind::Checking:
    case Kind::InstallingAdapter:
        return AgentRowViewModel::Accessory::Spinner;
    case Kind::NeedsAdapter:
        return AgentRowViewModel::Accessory::InstallAdapter;
    default:
        return AgentRowViewModel::Accessory::None;
    }
}

} // namespace

AgentRowViewModel AgentRowViewModel::make(const Agents::AgentDefinition& definition, const Agents::AgentStatus& status)
{
    AgentRowViewModel row;
    // Equal to the id at first; AgentsSettingsViewModel::make appends a suffix when the id
    // repeats.
    row.key = definition.id;
    row.id = definition.id;
    row.name = definition.name;
    row.ready = status.state.kind == Kind::Ready;
    row.detail = status.version ? *status.version : Agents::statusText(status.state, definition);
    if (row.ready && !definition.loginHint.empty())
        row.loginHint = definition.loginHint;
    row.accessory = accessoryOf(status.state.kind);
    // For a missing CLI the state's message is itself the command to show; with an empty message,
    // or in another state, the definition supplies it.
    row.installCommand = status.state.kind == Kind::MissingCLI && !status.state.message.empty()
        ? std::optional(status.state.message)
        : Agents::installCommand(definition);
    row.loginCommand = Agents::loginCommand(definition);
    return row;
}

} // namespace Ambrel::UI
