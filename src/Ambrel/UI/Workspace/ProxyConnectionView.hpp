#pragma once

#include "Ambrel/UIModels/Workspace/ProxyConnectionViewModel.hpp"

#include <QScrollArea>

#include <chrono>
#include <optional>
#include <string>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace Ambrel::UI {

struct UIContext;

// The screen through which a Client working through a Proxy joins it: the connection's status,
// the two steps with the code field, the upstream pairing's security code (with "Codes Match"
// while its key is not trusted yet), the other saved Proxies, and the last failure. While the
// upstream pairing waits for approval it refreshes the pairings a few times. Every action is a
// model operation; the screen keeps only the field, the running join and the shown error.
class ProxyConnectionView : public QScrollArea {
    Q_OBJECT
public:
    // The approval poll's passes per pairing status, and the pause after each. A poll that ends
    // with the pairing still pending says so, with Check Again to poll anew.
    static constexpr int pollPasses = 12;
    static constexpr std::chrono::milliseconds defaultPollInterval{2000};
    static constexpr const char* approvalNotYet
        = "The Proxy has not approved this Client yet. Approve it on the Proxy, then click Check Again.";

    explicit ProxyConnectionView(UIContext& context, QWidget* parent = nullptr);
    ~ProxyConnectionView() override;

    // Join, Return in the field: hands the trimmed text to the model once.
    void join();
    void pasteInvitation();
    void clearInvitation();
    void refresh();
    void useSavedConnection(const AmbrelClient::Pairing& pairing);
    // "Codes Match": trusts the upstream Proxy whose code is shown.
    void confirmCodes();

    const ProxyConnectionViewModel& shown() const { return shown_; }
    QLineEdit* codeField() const { return field_; }
    bool isConnecting() const { return connecting_; }
    const std::optional<std::string>& connectionError() const { return connectionError_; }
    // Tests shorten the pause between the poll's passes.
    void setPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    // The control for the user's next step: "Codes Match" while the codes wait to be compared,
    // the code field otherwise.
    void focusNextStep();
    QWidget* buildCard();
    QWidget* buildEntryRow();
    QWidget* buildApprovalWait();
    void render(const ProxyConnectionViewModel& model);
    void renderControls();
    void renderSaved();
    void restartPoll();
    void pollPass(int generation, int pass);
    // Shows the model's error sentence after an action that reports through it.
    void takeError(std::optional<std::string> error);

    UIContext& context_;
    ProxyConnectionViewModel shown_;
    bool rendered_ = false;
    bool connecting_ = false;
    bool confirming_ = false;
    std::optional<std::string> connectionError_;
    std::optional<std::optional<AmbrelClient::PairingStatus>> pollKey_;
    int pollGeneration_ = 0;
    bool pollEnded_ = false;
    std::chrono::milliseconds pollInterval_ = defaultPollInterval;

    QLabel* statusIcon_ = nullptr;
    QLabel* statusTitle_ = nullptr;
    QAbstractButton* refresh_ = nullptr;
    QWidget* entryRow_ = nullptr;
    QLineEdit* field_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    QPushButton* paste_ = nullptr;
    QPushButton* join_ = nullptr;
    QWidget* security_ = nullptr;
    QLabel* proxyName_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* securityNote_ = nullptr;
    QLabel* compareRequest_ = nullptr;
    QPushButton* codesMatch_ = nullptr;
    QWidget* approvalWait_ = nullptr;
    QWidget* saved_ = nullptr;
    QVBoxLayout* savedButtons_ = nullptr;
    QWidget* error_ = nullptr;
    QLabel* errorText_ = nullptr;
};

} // namespace Ambrel::UI
