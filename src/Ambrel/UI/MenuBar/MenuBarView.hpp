#pragma once

#include "Ambrel/UIModels/MenuBar/StatusPanelViewModel.hpp"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace Ambrel::UI {

class CardFrame;
template <typename Row>
class KeyedRows;
class PlanUsageView;
class PairingRequestCard;
class PreviewApprovalCard;
struct UIContext;

// The missing-permission warning of the status panel, with "Refresh".
class PermissionHint : public QWidget {
    Q_OBJECT
public:
    explicit PermissionHint(UIContext& context, QWidget* parent = nullptr);

    void render(const StatusPanelViewModel::PermissionHint& hint);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* text_;
};

// The status panel's content: the role and the connection, then the spinner, the compact
// sign-in form or, signed in, the pairing requests, the paired count with "Pair New Device",
// the first sessions, the plan usage and the permission hint; and the settings and quit
// commands. It keeps nothing of the model's: every change of the mirror renders it anew.
class MenuBarView : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarView(UIContext& context, QWidget* parent = nullptr);
    ~MenuBarView() override;

    void render(const StatusPanelViewModel& model);

private:
    QWidget* buildHeader();
    QWidget* buildSignedIn();
    QWidget* buildFooter();
    void renderRequests(const std::vector<AmbrelClient::Pairing>& requests);
    void renderSessions(const std::vector<StatusPanelViewModel::SessionRow>& sessions);

    UIContext& context_;
    std::optional<StatusPanelViewModel> shown_;

    QLabel* title_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* connection_ = nullptr;
    QStackedLayout* middle_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* signIn_ = nullptr;
    QWidget* signedIn_ = nullptr;
    QVBoxLayout* requests_ = nullptr;
    std::unique_ptr<KeyedRows<PairingRequestCard>> requestRows_;
    QVBoxLayout* previewApprovals_ = nullptr;
    std::unique_ptr<KeyedRows<PreviewApprovalCard>> previewApprovalRows_;
    QLabel* deviceCount_ = nullptr;
    QLabel* sessionsHeading_ = nullptr;
    QVBoxLayout* sessions_ = nullptr;
    CardFrame* usageFrame_ = nullptr;
    PlanUsageView* usage_ = nullptr;
    PermissionHint* hint_ = nullptr;
};

} // namespace Ambrel::UI
