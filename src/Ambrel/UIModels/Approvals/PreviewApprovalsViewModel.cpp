/*
 * Turns pending preview approvals into cards and a review dialog, and compares two pending lists
 * to find new ones. Text for reading passes through visibleCommand(), while folders used as keys
 * stay raw.
 */
#include "Ambrel/UIModels/Approvals/PreviewApprovalsViewModel.hpp"

#include "Ambrel/UIModels/Kit/OutsideText.hpp"

#include <algorithm>

namespace Ambrel::UI {

namespace {

// "/work/app/" has an empty last part, so its parent gives "app". The root "/" has no name either
// way and is returned whole.
std::string folderName(const std::filesystem::path& folder)
{
    auto name = folder.filename();
    if (name.empty())
        name = folder.parent_path().filename();
    return name.empty() ? folder.string() : name.string();
}

} // namespace

PreviewApprovalsViewModel PreviewApprovalsViewModel::make(const std::vector<Tunnels::PendingPreviewApproval>& pending)
{
    PreviewApprovalsViewModel model;
    // The first field stays unescaped because find() compares it with the raw path.
    for (const auto& approval : pending)
        model.cards.push_back({approval.folder.string(), std::string(cardTitle), visibleCommand(folderName(approval.folder)),
            "Review\u2026"});
    return model;
}

PreviewApprovalsViewModel::Review PreviewApprovalsViewModel::review(const Tunnels::PendingPreviewApproval& approval)
{
    Review review{visibleCommand(approval.folder.string()), approval.digest, {},
        "These commands run in your login shell with your account's rights."};
    for (const auto& command : approval.commands)
        review.commands.push_back({visibleCommand(command.command), visibleCommand(command.folder.string())});
    return review;
}

// The result points into the given list and is valid only while that list lives unchanged.
const Tunnels::PendingPreviewApproval* PreviewApprovalsViewModel::find(
    const std::vector<Tunnels::PendingPreviewApproval>& pending, const std::string& folder)
{
    const auto found = std::find_if(pending.begin(), pending.end(),
        [&](const Tunnels::PendingPreviewApproval& approval) { return approval.folder.string() == folder; });
    return found == pending.end() ? nullptr : &*found;
}

std::vector<Tunnels::PendingPreviewApproval> PreviewApprovalsViewModel::arrivals(
    const std::vector<Tunnels::PendingPreviewApproval>& previous,
    const std::vector<Tunnels::PendingPreviewApproval>& current)
{
    std::vector<Tunnels::PendingPreviewApproval> arrived;
    // A folder whose digest went from "a" to "b" counts as new; one that left the list is not
    // reported.
    for (const auto& approval : current) {
        const auto* before = find(previous, approval.folder.string());
        if (!before || before->digest != approval.digest)
            arrived.push_back(approval);
    }
    return arrived;
}

} // namespace Ambrel::UI
