/*
 * Builds the sidebar line of one session from its summary and the model state: status mark, title,
 * folder badge and tooltip. The results are plain values that can be compared, and the relative
 * time in them is fixed at the `now` passed in.
 */
#include "Ambrel/UIModels/MainWindow/SessionRowViewModel.hpp"

#include "Ambrel/UIModels/Kit/ThemeTexts.hpp"
#include "Ambrel/UIModels/Shell/AdapterInstallText.hpp"
#include "Ambrel/UIModels/MainWindow/SyncLinks.hpp"

namespace Ambrel::UI {

using AmbrelProtocol::SessionStatus;

namespace {

// The built-in chat project has no folder of its own; on a Client working through a Proxy
// neither has the default workspace unless it is bound here.
bool showsFolderBadge(const AmbrelProtocol::SessionSummary& summary, const ModelState& state)
{
    // Without a Proxy even the default workspace gets a badge. Through a Proxy the binding is
    // checked first, so a bound built-in project shows one too.
    if (!state.mode.clientUsesProxy())
        return summary.projectId != "chat";
    if (syncBindingFor(state, summary.projectId))
        return true;
    return summary.projectId != "workspace" && summary.projectId != "chat";
}

} // namespace

std::string sessionStatusText(SessionStatus status)
{
    switch (status) {
    case SessionStatus::Idle: return "Idle";
    case SessionStatus::Running: return "Working";
    case SessionStatus::Waiting: return "Waiting for you";
    case SessionStatus::Done: return "Done";
    case SessionStatus::Error: return "Error";
    case SessionStatus::Paused: return "Paused";
    }
    // Reached only by a value outside the enumerators. Without a `default` label compilers can
    // warn when a status is added but not handled.
    return {};
}

StatusMarkLook StatusMarkLook::make(SessionStatus status)
{
    StatusMarkLook look;
    look.tooltip = sessionStatusText(status);
    switch (status) {
    case SessionStatus::Running:
        look.shape = Shape::Breathing;
        look.color = Palette::secondary;
        break;
    case SessionStatus::Waiting:
        look.shape = Shape::Dot;
        look.color = Palette::amber;
        break;
    case SessionStatus::Error:
        look.shape = Shape::Dot;
        look.color = Palette::danger;
        break;
    // The statuses that call for no attention share a dimmed ring and differ only in their
    // tooltip.
    case SessionStatus::Idle:
    case SessionStatus::Done:
    case SessionStatus::Paused:
        look.shape = Shape::Ring;
        look.color = Palette::secondary;
        look.opacity = 0.7;
        break;
    }
    return look;
}

SessionRowViewModel SessionRowViewModel::make(const AmbrelProtocol::SessionSummary& summary, const ModelState& state,
    Foundation::Date now)
{
    SessionRowViewModel row;
    row.id = summary.id;
    row.mark = StatusMarkLook::make(summary.status);
    // An adapter installation replaces the status text in the tooltip only; shape and color still
    // follow the status.
    if (auto installing = adapterInstallText(summary, state))
        row.mark.tooltip = std::move(*installing);
    row.agentId = summary.agentId;
    row.title = summary.title;
    if (showsFolderBadge(summary, state))
        row.folderBadge = "Project folder · " + summary.projectName;
    // This text ages while the summary stays equal, which is why `SessionRowCache` also limits a
    // row's age.
    row.tooltip = summary.projectName + " · " + relativeTimeText(summary.updatedAt, now);
    return row;
}

} // namespace Ambrel::UI
