#pragma once

#include "Ambrel/UIModels/MenuBar/PairingRequestCardViewModel.hpp"
#include "Ambrel/UI/Kit/CardFrame.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

namespace Ambrel::UI {

class SASDigits;
class ToggleSwitch;
class WrapLabel;
struct UIContext;

// One pending pairing for the user to allow or deny after comparing the code; on a Proxy with
// the Client's access and where its commands run. The choices live in the card; the model does
// the approval, and the card says why an Allow or a Deny failed.
class PairingRequestCard : public CardFrame {
    Q_OBJECT
public:
    using Model = AmbrelClient::Pairing;

    PairingRequestCard(UIContext& context, AmbrelClient::Pairing pairing, QWidget* parent = nullptr);

    // A newer record of the same pairing; the choices stay.
    void render(const AmbrelClient::Pairing& pairing);

    const PairingRequestCardState& state() const { return state_; }
    const AmbrelClient::Pairing& pairing() const { return pairing_; }

signals:
    // The user allowed the pairing; the approval goes on.
    void allowing(const std::string& pairingId);
    // The approval failed; the request stays for another answer.
    void allowFailed(const std::string& pairingId);
    // The user denied the pairing.
    void denying(const std::string& pairingId);

private:
    void build();
    QWidget* buildOptions();
    void refresh();
    void display(const PairingRequestCardViewModel& model);
    void allow();
    void deny();
    void setUseVM(bool on);
    void listVMs();

    UIContext& context_;
    AmbrelClient::Pairing pairing_;
    AmbrelProtocol::MacRole role_;
    PairingRequestCardState state_;

    QLabel* symbol_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* caption_ = nullptr;
    WrapLabel* accessNote_ = nullptr;
    WrapLabel* error_ = nullptr;
    SASDigits* digits_ = nullptr;
    QWidget* options_ = nullptr;
    ToggleSwitch* fullAccess_ = nullptr;
    ToggleSwitch* useVM_ = nullptr;
    QWidget* vmRow_ = nullptr;
    QComboBox* vmPicker_ = nullptr;
    QWidget* workspaceRow_ = nullptr;
    QPushButton* deny_ = nullptr;
    QPushButton* allow_ = nullptr;
};

} // namespace Ambrel::UI
