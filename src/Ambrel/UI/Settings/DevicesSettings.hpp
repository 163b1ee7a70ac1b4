#pragma once

#include "Ambrel/UI/Kit/KeyedRows.hpp"
#include "Ambrel/UIModels/Settings/DevicesSettingsViewModel.hpp"

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Ambrel::UI {

class PairingRequestCard;
class PhonePolicyRow;
struct UIContext;

// The "Devices & Permissions" page: the paired phones, or on a Proxy the Client Macs, each
// with its policy; the pairing window's button; on a Proxy the account's other devices; and
// the pairing requests that wait. Each showing reloads the pairings. The settings window
// scrolls it.
class DevicesSettings : public QWidget {
    Q_OBJECT
public:
    explicit DevicesSettings(UIContext& context, QWidget* parent = nullptr);
    ~DevicesSettings() override;

    PhonePolicyRow* row(const std::string& pairingID) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void render(const DevicesSettingsViewModel& model);
    void renderInfo(const QString& text);
    void renderMyDevices(const DevicesSettingsViewModel& model);

    UIContext& context_;
    QLabel* lastError_ = nullptr;
    QLabel* cardTitle_ = nullptr;
    QPushButton* pair_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* infoHolder_ = nullptr;
    QString shownInfo_;
    QWidget* myDevices_ = nullptr;
    QVBoxLayout* myDevicesLayout_ = nullptr;
    QWidget* pending_ = nullptr;
    QVBoxLayout* pendingLayout_ = nullptr;
    std::unique_ptr<KeyedRows<PhonePolicyRow>> rows_;
    std::unique_ptr<KeyedRows<PairingRequestCard>> requests_;
    std::vector<DevicesSettingsViewModel::DeviceLine> shownDevices_;
};

} // namespace Ambrel::UI
