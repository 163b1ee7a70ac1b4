#pragma once

#include "Ambrel/Tunnels/PreviewApprovals.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace Ambrel::UI {

// The preview configurations waiting for approval as the status panel's cards and the review
// dialog show them. Commands are shown as the exact text that runs: characters that would hide
// or reorder what follows appear as escapes.
struct PreviewApprovalsViewModel {
    struct Card {
        // The configuration's folder, whole; it keys the card and the dialog.
        std::string folder;
        std::string title;
        // The folder's last name.
        std::string name;
        std::string reviewLabel;
        bool operator==(const Card&) const = default;
    };

    struct Command {
        std::string text;
        std::string folder;
        bool operator==(const Command&) const = default;
    };

    // The dialog of one configuration.
    struct Review {
        std::string folder;
        std::string digest;
        std::vector<Command> commands;
        std::string warning;
        bool operator==(const Review&) const = default;
    };

    static constexpr std::string_view cardTitle = "Preview commands wait for approval";
    static constexpr std::string_view dialogTitle = "Approve Preview Commands";

    std::vector<Card> cards;

    static PreviewApprovalsViewModel make(const std::vector<Tunnels::PendingPreviewApproval>& pending);
    static Review review(const Tunnels::PendingPreviewApproval& approval);
    // The configuration waiting for `folder`, or null.
    static const Tunnels::PendingPreviewApproval* find(
        const std::vector<Tunnels::PendingPreviewApproval>& pending, const std::string& folder);
    // The configurations of `current` that began waiting since `previous`: a new folder, or a
    // folder waiting with another digest.
    static std::vector<Tunnels::PendingPreviewApproval> arrivals(
        const std::vector<Tunnels::PendingPreviewApproval>& previous,
        const std::vector<Tunnels::PendingPreviewApproval>& current);

    bool operator==(const PreviewApprovalsViewModel&) const = default;
};

} // namespace Ambrel::UI
