/*
 * Turns an approval item into the plain values its card draws. The item's state picks one of three
 * branches: a resolved item gives an outcome text, a pending one gives buttons, and anything else
 * counts as cancelled. Buttons are placed on the pending branch alone, so a closed card offers
 * none.
 */
#include "Ambrel/UIModels/Chat/ApprovalCardViewModel.hpp"

#include <algorithm>

namespace Ambrel::UI {

using AmbrelProtocol::ApprovalOption;
using AmbrelProtocol::ApprovalOptionKind;

namespace {

bool isRejecting(ApprovalOptionKind kind)
{
    switch (kind) {
    case ApprovalOptionKind::RejectOnce:
    case ApprovalOptionKind::RejectAlways:
        return true;
    case ApprovalOptionKind::AllowOnce:
    case ApprovalOptionKind::AllowAlways:
    case ApprovalOptionKind::Choice:
        return false;
    }
    return false;
}

ApprovalCardViewModel::Button buttonOf(const ApprovalOption& option)
{
    return {option.id, option.name, isRejecting(option.kind)};
}

void placeButtons(ApprovalCardViewModel& model, const std::vector<ApprovalOption>& options)
{
    if (options.empty())
        return;
    auto primary = std::find_if(options.begin(), options.end(),
        [](const ApprovalOption& option) { return option.kind == ApprovalOptionKind::AllowOnce; });
    // Without an allow-once option the first one leads, even a rejecting one: RejectOnce followed
    // by AllowAlways makes RejectOnce the primary and leaves AllowAlways among the others.
    if (primary == options.end())
        primary = options.begin();
    model.primary = buttonOf(*primary);
    // The prominent button is tinted in ink whatever its kind.
    model.primary->danger = false;
    for (const auto& option : options) {
        if (option.id != primary->id)
            model.others.push_back(buttonOf(option));
    }
}

} // namespace

ApprovalCardViewModel ApprovalCardViewModel::make(const AmbrelProtocol::ApprovalItem& approval)
{
    ApprovalCardViewModel model;
    model.title = approval.title;
    model.subject = approval.subject;
    model.explanation = approval.explanation;
    model.diffs = approval.diffs;
    if (const auto* resolved = approval.state.resolved()) {
        model.decision = Decision::Resolved;
        // The parentheses are needed because ?: binds more loosely than +.
        model.outcome = resolved->choice + (resolved->by ? " · " + *resolved->by : "");
        model.allowed = resolved->allowed;
    } else if (approval.state.isPending()) {
        // The decision keeps its Pending default; an empty option list leaves the card without a
        // primary button.
        placeButtons(model, approval.options);
    } else {
        model.decision = Decision::Cancelled;
        model.outcome = "Cancelled";
    }
    return model;
}

} // namespace Ambrel::UI
