#pragma once

#include "Ambrel/UI/Kit/CardFrame.hpp"
#include "Ambrel/UIModels/Chat/ApprovalCardViewModel.hpp"

#include <functional>
#include <string>

class QVBoxLayout;

namespace Ambrel::UI {

// An agent's permission request: a warning-tinted card with the title, the subject, the
// explanation and the proposed patches, then either a button per option (the primary one full
// width and prominent) or the outcome. It only reports the id of the option clicked; until the
// session records a decision every click reports again.
class ApprovalCardView : public CardFrame {
    Q_OBJECT
public:
    using Model = ApprovalCardViewModel;

    explicit ApprovalCardView(std::function<void(const std::string& optionId)> onChoose, QWidget* parent = nullptr);

    void render(const Model& model);

private:
    QWidget* decisionArea(const Model& model);
    QWidget* optionButton(const Model::Button& button, bool primary);

    std::function<void(const std::string&)> onChoose_;
    QVBoxLayout* column_;
    std::optional<Model> shown_;
};

} // namespace Ambrel::UI
