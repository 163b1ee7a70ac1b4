#pragma once

#include "Ambrel/UIModels/Approvals/PreviewApprovalsViewModel.hpp"
#include "Ambrel/UIModels/Kit/StatusLook.hpp"
#include "Ambrel/UIModels/Shell/ModelState.hpp"
#include "AmbrelClient/Service/Pairing.hpp"
#include "AmbrelProtocol/SessionSummary.hpp"
#include "AmbrelProtocol/UsageReport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Ambrel::UI {

// What the tray's status panel shows: the role and the connection in its header, then the
// spinner, the compact sign-in form, or the signed-in sections.
struct StatusPanelViewModel {
    enum class Section { Restoring, SignedOut, SignedIn };

    struct SessionRow {
        std::string id;
        std::string title;
        // "project · agent".
        std::string subtitle;
        Fill dot;
        AmbrelProtocol::SessionStatus status = AmbrelProtocol::SessionStatus::Idle;
        bool operator==(const SessionRow&) const = default;
    };

    // The missing permissions of a computer that runs agents itself.
    struct PermissionHint {
        std::string text;
        bool operator==(const PermissionHint&) const = default;
    };

    std::string title;
    std::string connectionText;
    AdaptiveColor connectionDot;
    Section section = Section::Restoring;
    // Signed in only.
    std::vector<AmbrelClient::Pairing> requests;
    std::vector<PreviewApprovalsViewModel::Card> previewApprovals;
    std::string deviceCountText;
    std::vector<SessionRow> sessions;
    // The plans that have limits; none when no plan has.
    std::optional<AmbrelProtocol::UsageReport> usage;
    std::optional<PermissionHint> permissionHint;

    static constexpr std::size_t sessionLimit = 6;

    static StatusPanelViewModel make(const ModelState& state);
    bool operator==(const StatusPanelViewModel&) const = default;
};

// The colour of a session's dot in the panel.
Fill sessionDot(AmbrelProtocol::SessionStatus status);

} // namespace Ambrel::UI
