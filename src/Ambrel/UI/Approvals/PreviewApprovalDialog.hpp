#pragma once

#include "Ambrel/UIModels/Approvals/PreviewApprovalsViewModel.hpp"

#include <QDialog>

#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Ambrel::UI {

struct UIContext;

// The review of one preview configuration waiting for approval, in a window of its own: the
// folder, the digest and every command with its folder, then "Decline" and "Approve". The
// answer names the digest shown, so that commands changed meanwhile are not approved unseen.
// Escape closes it without an answer; it closes itself once its configuration stops waiting.
class PreviewApprovalDialog : public QDialog {
    Q_OBJECT
public:
    PreviewApprovalDialog(UIContext& context, std::string folder, QWidget* parent = nullptr);

    // Raises the folder's dialog, making it first when none is open.
    static PreviewApprovalDialog* present(UIContext& context, const std::string& folder);

    const std::string& folder() const { return folder_; }

private:
    void render(const PreviewApprovalsViewModel::Review& review);
    void answer(bool approve);
    void showError(const std::string& error);

    UIContext& context_;
    std::string folder_;
    std::optional<PreviewApprovalsViewModel::Review> shown_;

    QLabel* folderText_ = nullptr;
    QLabel* digest_ = nullptr;
    QVBoxLayout* commands_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* decline_ = nullptr;
    QPushButton* approve_ = nullptr;
};

} // namespace Ambrel::UI
