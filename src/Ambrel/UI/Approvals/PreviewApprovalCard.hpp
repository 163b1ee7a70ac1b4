#pragma once

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UIModels/Approvals/PreviewApprovalsViewModel.hpp"

class QLabel;
class QPushButton;

namespace Ambrel::UI {

struct UIContext;

// One preview configuration waiting for approval, in the status panel: its folder's name and
// "Review…", which opens the dialog that shows what would run.
class PreviewApprovalCard : public CardFrame {
    Q_OBJECT
public:
    using Model = PreviewApprovalsViewModel::Card;

    PreviewApprovalCard(UIContext& context, const Model& card, QWidget* parent = nullptr);

    void render(const Model& card);

private:
    UIContext& context_;
    std::string folder_;
    QLabel* title_ = nullptr;
    QLabel* name_ = nullptr;
    QPushButton* review_ = nullptr;
};

} // namespace Ambrel::UI
