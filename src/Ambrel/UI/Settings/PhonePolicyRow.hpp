#pragma once

#include "Ambrel/UIModels/Settings/PhonePolicyRowViewModel.hpp"

#include <QWidget>

#include <array>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace Ambrel::UI {

class DesignToggle;
struct UIContext;

// One paired device as a disclosure row: collapsed, its name, whether it is online and its
// default access; open, the pairing's safety code, the default access picker, on a Proxy where
// the Client's tools run, and under "Advanced Permissions & Environment" the binding rows and
// the capability switches; then Unpair and Revoke. Every control writes the device's policy
// at once.
class PhonePolicyRow : public QWidget {
    Q_OBJECT
public:
    using Model = AmbrelClient::Pairing;

    PhonePolicyRow(UIContext& context, AmbrelClient::Pairing pairing, QWidget* parent = nullptr);

    // A newer record of the same pairing; the open states stay.
    void render(const AmbrelClient::Pairing& pairing);
    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

private:
    void build();
    QWidget* buildDetails();
    QWidget* buildAdvanced();
    void setAdvancedOpen(bool open);
    void refresh();
    void display(const PhonePolicyRowViewModel& model);

    UIContext& context_;
    AmbrelClient::Pairing pairing_;
    bool expanded_ = false;

    QToolButton* disclosure_ = nullptr;
    QLabel* symbol_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* access_ = nullptr;
    QWidget* details_ = nullptr;
    QLabel* safetyHint_ = nullptr;
    QLabel* safetyCode_ = nullptr;
    QComboBox* accessPicker_ = nullptr;
    QWidget* environment_ = nullptr;
    QLabel* environmentSymbol_ = nullptr;
    QLabel* environmentText_ = nullptr;
    QToolButton* advancedToggle_ = nullptr;
    QWidget* advanced_ = nullptr;
    // Made when the group first opens, so that only then do they list VMs.
    QVBoxLayout* bindings_ = nullptr;
    bool bindingsMade_ = false;
    std::array<DesignToggle*, 4> switches_{};
};

} // namespace Ambrel::UI
