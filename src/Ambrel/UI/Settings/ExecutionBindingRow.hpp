#pragma once

#include "Ambrel/UIModels/Settings/ExecutionBindingRowViewModel.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace Ambrel::App {
class AppModel;
}

namespace Ambrel::UI {

class WrapLabel;
struct UIContext;

// Where one Client's tools run on this Proxy: its own workspace folder (after a confirmation),
// or an existing Tart VM that is checked and identified before it is bound. Each showing
// starts from the stored binding and lists the VMs.
class ExecutionBindingRow : public QWidget {
    Q_OBJECT
public:
    ExecutionBindingRow(UIContext& context, std::string deviceID, QWidget* parent = nullptr);

    const ExecutionBindingRowState& state() const { return state_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refresh();
    void display(const ExecutionBindingRowViewModel& model);
    void loadVMs();
    void bind();
    void confirmWorkspace();
    // Runs a synchronous action on the model's strand and shows its sentence.
    void runAction(std::string what, std::function<std::string(App::AppModel&)> action);
    void showOutcome(const std::optional<std::string>& value, const std::optional<std::string>& error);

    UIContext& context_;
    std::string deviceID_;
    ExecutionBindingRowState state_;

    QWidget* workspaceBox_ = nullptr;
    QLabel* workspacePath_ = nullptr;
    QPushButton* disableWorkspace_ = nullptr;
    QPushButton* useWorkspace_ = nullptr;
    QComboBox* picker_ = nullptr;
    QLineEdit* root_ = nullptr;
    QPushButton* bind_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QProgressBar* progress_ = nullptr;
    WrapLabel* message_ = nullptr;
};

} // namespace Ambrel::UI
