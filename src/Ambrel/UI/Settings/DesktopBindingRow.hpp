#pragma once

#include "Ambrel/UIModels/Settings/DesktopBindingRowViewModel.hpp"

#include <QWidget>

#include <string>

class QComboBox;
class QProgressBar;
class QPushButton;

namespace Ambrel::UI {

class WrapLabel;
struct UIContext;

// What one device's remote desktop shows on this Proxy: this computer or an existing Tart VM,
// with the VM's desktop component install, its shutdown and a fresh VM list. Each showing
// lists the VMs again.
class DesktopBindingRow : public QWidget {
    Q_OBJECT
public:
    DesktopBindingRow(UIContext& context, std::string deviceID, QWidget* parent = nullptr);

    const DesktopBindingRowState& state() const { return state_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();
    void display(const DesktopBindingRowViewModel& model);
    void loadVMs();
    void choose(const std::string& vm);
    void run(DesktopRowAction action);

    UIContext& context_;
    std::string deviceID_;
    DesktopBindingRowState state_;
    // The VM the two buttons act on, as last shown.
    std::string boundVM_;

    QComboBox* picker_ = nullptr;
    QWidget* vmBox_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* shutDown_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QProgressBar* progress_ = nullptr;
    WrapLabel* message_ = nullptr;
};

} // namespace Ambrel::UI
