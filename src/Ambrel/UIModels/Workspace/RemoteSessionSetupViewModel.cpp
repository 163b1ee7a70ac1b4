/*
 * Turns the Proxy's host record, or its absence, into the texts of the setup sheet. The subtitle
 * is set first; when the record says a remote session can be created, the result goes out without
 * a panel. Otherwise each requirement that fails adds one row from its own small builder. Nothing
 * is kept between calls, so a changed record shows only after another call.
 */
#include "Ambrel/UIModels/Workspace/RemoteSessionSetupViewModel.hpp"

namespace Ambrel::UI {

namespace {

using Requirement = RemoteSessionSetupViewModel::Requirement;

Requirement environmentRow()
{
    return {"Choose an execution environment",
        "On Proxy, open Settings \u2192 Devices & Permissions, expand this Client Mac, and enable a dedicated Proxy "
        "workspace (no VM required) or bind an existing VM.",
        {}};
}

Requirement agentsRow(const AmbrelProtocol::HostInfo& host)
{
    Requirement row;
    row.title = "Enable an available coding agent";
    // An unset executionWorkspaceBound counts as false and so gets the VM text.
    if (host.executionWorkspaceBound.value_or(false))
        row.detail = "On Proxy, open Settings \u2192 Coding Agent, enable Claude Code or GitHub Copilot, then check its "
                     "installation and sign-in. Claude uses the ACP adapter and the same project tools as Copilot.";
    else
        row.detail = "VM execution currently supports GitHub Copilot. Enable it under Proxy Settings \u2192 Coding "
                     "Agent, or explicitly switch this Client to a Proxy workspace to use Claude Code.";
    // Walks the full agent list, since make adds this row only when sessionAgents() is empty. An
    // agent named "A" without a detail reads "A: Unavailable".
    for (const auto& agent : host.agents)
        row.agentLines.push_back(agent.name + ": " + agent.detail.value_or("Unavailable"));
    return row;
}

Requirement projectsRow()
{
    return {"Allow a project",
        "On Proxy, grant this Client permission to work in a project under Devices & Permissions.", {}};
}

} // namespace

RemoteSessionSetupViewModel RemoteSessionSetupViewModel::make(const std::optional<AmbrelProtocol::HostInfo>& remoteHost)
{
    RemoteSessionSetupViewModel model;
    model.subtitle = remoteHost ? remoteHost->deviceName : "Proxy is offline";
    if (remoteHost && remoteHost->canCreateRemoteSession())
        return model;
    Panel panel;
    panel.hint = "After updating Proxy, click Refresh here.";
    if (!remoteHost) {
        panel.heading = "Proxy is unavailable";
        panel.offlineText =
            "Reconnect to your Proxy Mac before creating a session. Local execution remains disabled.";
    } else {
        panel.heading = "Setup required on Proxy";
        // The three checks are independent, so several rows can appear together, in this order.
        // The record is known to exist in this branch, which the dereference for the agents row
        // relies on.
        if (!remoteHost->hasRemoteExecutionEnvironment())
            panel.requirements.push_back(environmentRow());
        if (remoteHost->sessionAgents().empty())
            panel.requirements.push_back(agentsRow(*remoteHost));
        if (remoteHost->sessionProjects().empty())
            panel.requirements.push_back(projectsRow());
    }
    model.panel = std::move(panel);
    return model;
}

} // namespace Ambrel::UI
