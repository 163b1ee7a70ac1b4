/*
 * Turns changes in the pending preview approvals into desktop notices. The watch passes each list
 * to update, which compares it with known_, sends a notice for each arrival and keeps the list for
 * the next comparison. A click on a notice opens the review dialog for its folder.
 */
#include "Ambrel/UI/Approvals/PreviewApprovalNotices.hpp"

#include "Ambrel/UI/Approvals/PreviewApprovalDialog.hpp"
#include "Ambrel/UI/Shell/ModelMirror.hpp"
#include "Ambrel/UI/Shell/UIContext.hpp"
#include "Ambrel/UIModels/Approvals/PreviewApprovalsViewModel.hpp"
#include "Ambrel/UIModels/Kit/OutsideText.hpp"
#include "Platform/DesktopNotifier.hpp"

#include <QPointer>

namespace Ambrel::UI {

PreviewApprovalNotices::PreviewApprovalNotices(UIContext& context, QObject* parent)
    : QObject(parent)
    , context_(context)
{
    context_.mirror.watch({ModelField::PendingPreviewApprovals}, this,
        [this](const ModelState& state) { update(state.pendingPreviewApprovals); });
}

void PreviewApprovalNotices::update(const std::vector<Tunnels::PendingPreviewApproval>& pending)
{
    for (const auto& approval : PreviewApprovalsViewModel::arrivals(known_, pending)) {
        Platform::DesktopNotification notice;
        notice.title = std::string(PreviewApprovalsViewModel::cardTitle);
        notice.body = visibleCommand(approval.folder.string());
        // The click comes on the GUI thread, perhaps after the shell is gone.
        notice.onDefault = [self = QPointer<PreviewApprovalNotices>(this), folder = approval.folder.string()] {
            if (self)
                PreviewApprovalDialog::present(self->context_, folder);
        };
        context_.notifier.notify(std::move(notice));
    }
    // Stored only after the loop: set any earlier, the list would be compared with itself. It
    // replaces the old list, so approvals that are gone are forgotten.
    known_ = pending;
}

} // namespace Ambrel::UI
