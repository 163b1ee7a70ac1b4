/*
 * Condenses the model state into what the status panel draws. The header is filled for every
 * authentication state, while requests, approvals, sessions, usage and the permission hint follow
 * only after sign-in. Small helpers map each state to a colour, a text or a section, and `make`
 * puts their results together without changing the state it reads.
 */
#include "Ambrel/UIModels/MenuBar/StatusPanelViewModel.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"

#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

using AmbrelProtocol::MacRole;
using AmbrelProtocol::SessionStatus;

AdaptiveColor dotOf(const AmbrelClient::ConnectionState& connection)
{
    if (connection.is<AmbrelClient::ConnectionState::Connected>())
        return Palette::success;
    if (connection.is<AmbrelClient::ConnectionState::Connecting>()
        || connection.is<AmbrelClient::ConnectionState::Waiting>())
        return Palette::orange;
    // Every state other than connected, connecting or waiting gets the neutral colour.
    return Palette::secondary;
}

std::string countText(MacRole role, std::size_t count)
{
    const bool proxy = role == MacRole::Proxy;
    if (count == 0)
        return proxy ? "No Client Macs paired yet" : "No phones paired yet";
    return std::to_string(count) + (proxy ? " Client Macs paired" : " phones paired");
}

StatusPanelViewModel::Section sectionOf(const App::AppModel::Auth& auth)
{
    if (std::holds_alternative<App::AppModel::Auth::SignedIn>(auth.value))
        return StatusPanelViewModel::Section::SignedIn;
    if (std::holds_alternative<App::AppModel::Auth::SignedOut>(auth.value))
        return StatusPanelViewModel::Section::SignedOut;
    // What is neither signed in nor signed out counts as still restoring.
    return StatusPanelViewModel::Section::Restoring;
}

// Copies the plans that have at least one limit, in their original order, into a new report. When
// none is left it returns no report at all, so the panel need not handle an empty one.
std::optional<AmbrelProtocol::UsageReport> plansWithLimits(const AmbrelProtocol::UsageReport& usage)
{
    AmbrelProtocol::UsageReport report;
    std::copy_if(usage.plans.begin(), usage.plans.end(), std::back_inserter(report.plans),
        [](const AmbrelProtocol::PlanUsage& plan) { return !plan.limits.empty(); });
    if (report.plans.empty())
        return std::nullopt;
    return report;
}

} // namespace

Fill sessionDot(SessionStatus status)
{
    switch (status) {
    case SessionStatus::Running: return {Palette::accent, 1};
    case SessionStatus::Waiting: return {Palette::orange, 1};
    case SessionStatus::Done: return {Palette::success, 1};
    case SessionStatus::Error: return {Palette::danger, 1};
    case SessionStatus::Idle:
    case SessionStatus::Paused: break;
    }
    // Idle and paused sessions share this half-opaque neutral dot. It also covers a status value
    // outside the listed ones, so the function always returns a fill.
    return {Palette::secondary, 0.5};
}

StatusPanelViewModel StatusPanelViewModel::make(const ModelState& state)
{
    StatusPanelViewModel model;
    const MacRole role = state.mode.role();
    model.title = role == MacRole::Proxy ? "Ambrel Proxy" : "Ambrel Client";
    model.connectionText = Foundation::UnicodeText::uppercased(connectionStatusText(state.connection));
    model.connectionDot = dotOf(state.connection);
    model.section = sectionOf(state.auth);
    // Everything below belongs to the signed-in sections, so those fields keep their empty
    // defaults here even if the state still holds data.
    if (model.section != Section::SignedIn)
        return model;

    model.requests = state.pendingPairingRequests;
    model.previewApprovals = PreviewApprovalsViewModel::make(state.pendingPreviewApprovals).cards;
    model.deviceCountText = countText(role, state.activePairings.size());
    // Takes the first rows in the order the state gives, without sorting: 9 summaries show 6, and
    // 4 show 4. The bound also keeps the index inside the list.
    const std::size_t shown = std::min(state.summaries.size(), sessionLimit);
    for (std::size_t index = 0; index < shown; ++index) {
        const AmbrelProtocol::SessionSummary& summary = state.summaries[index];
        model.sessions.push_back({summary.id, summary.title, summary.projectName + " \u00b7 " + summary.agentName,
            sessionDot(summary.status), summary.status});
    }
    model.usage = plansWithLimits(state.usage);
    // One missing permission of the two is enough for the hint, but it appears only where local
    // execution is allowed.
    if (state.mode.localExecutionAllowed() && !(state.screenPermission && state.accessibilityPermission))
        model.permissionHint = PermissionHint{"Remote control from your phone needs the XTEST extension of this display."};
    return model;
}

} // namespace Ambrel::UI
