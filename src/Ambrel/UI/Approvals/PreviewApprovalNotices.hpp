#pragma once

#include "Ambrel/Tunnels/PreviewApprovals.hpp"

#include <QObject>

#include <vector>

namespace Ambrel::UI {

struct UIContext;

// Sends one notice each time a preview configuration begins waiting for approval; clicking it
// opens the configuration's review dialog. Starts refused again for the same file send none.
class PreviewApprovalNotices : public QObject {
    Q_OBJECT
public:
    explicit PreviewApprovalNotices(UIContext& context, QObject* parent = nullptr);

private:
    void update(const std::vector<Tunnels::PendingPreviewApproval>& pending);

    UIContext& context_;
    std::vector<Tunnels::PendingPreviewApproval> known_;
};

} // namespace Ambrel::UI
