#pragma once

#include "Ambrel/UIModels/MenuBar/NewDeviceWatch.hpp"
#include "Ambrel/UIModels/MenuBar/PairingWindowViewModel.hpp"

#include <QWidget>

#include <optional>
#include <set>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QTimer;

namespace Ambrel::UI {

class PairingRequestCard;
class QRCodeView;
class WrapLabel;
struct UIContext;

// The "Pair New Device" window's content: the QR code of the current pairing offer (and on a
// Proxy its connection code), the countdown to its renewal, the first request's card, the
// paired count, or the sign-in form. While it shows, signed in, the model keeps the offer
// fresh; hiding it ends that. A device newly paired meanwhile brings up the main window.
class PairingWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 400;

    explicit PairingWindow(UIContext& context, QWidget* parent = nullptr);

    void render(const PairingWindowViewModel& model);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildOffer();
    void renderRequest(const std::optional<AmbrelClient::Pairing>& request);
    void renderOffer(const PairingWindowViewModel::Offer& offer);
    void tick();
    void follow(const ModelState& state);
    void startRefresh();
    // A new offer in place of one a request may have used up.
    void renewOffer();

    UIContext& context_;
    std::optional<PairingWindowViewModel> shown_;
    NewDeviceWatch devices_;
    bool signedIn_ = false;
    bool onScreen_ = false;
    // The requests that were waiting for an answer when last seen.
    std::set<std::string> pendingIds_;
    // Those of them the user allowed, while the approval runs or stands; a failed approval and a
    // Deny drop them.
    std::set<std::string> allowedIds_;

    QLabel* title_ = nullptr;
    WrapLabel* subtitle_ = nullptr;
    QStackedLayout* body_ = nullptr;
    QWidget* signIn_ = nullptr;
    QWidget* requestPage_ = nullptr;
    PairingRequestCard* card_ = nullptr;
    QWidget* waiting_ = nullptr;
    WrapLabel* offerError_ = nullptr;
    QPushButton* retryOffer_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QWidget* offerPage_ = nullptr;
    QWidget* codeBlock_ = nullptr;
    QLabel* code_ = nullptr;
    QRCodeView* qr_ = nullptr;
    QPushButton* copyInvitation_ = nullptr;
    QLabel* countdown_ = nullptr;
    QTimer* ticker_ = nullptr;
    QLabel* pairedCount_ = nullptr;
    WrapLabel* watchNote_ = nullptr;
};

} // namespace Ambrel::UI
