#pragma once

#include "Ambrel/UIModels/Settings/ProxyEnvironmentSectionsViewModel.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ambrel::Execution {
class ProxyEnvironmentSetup;
}

namespace Ambrel::UI {

class WrapLabel;
struct UIContext;

// The Proxy's environment setup in three sections: Tart, the machines, and Xcode for Apple
// platform builds. It shows the shared setup's fields and calls its operations; only the
// import name is its own. It refreshes the setup each time it is shown.
class ProxyEnvironmentSetupSections : public QWidget {
    Q_OBJECT
public:
    // `managedTart` is where a managed Tart lies; by default in the user's home folder.
    explicit ProxyEnvironmentSetupSections(
        UIContext& context, std::filesystem::path managedTart = {}, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTartSection();
    QWidget* buildMachinesSection();
    QWidget* buildXcodeSection();
    void refresh();
    void render(const ProxyEnvironmentSectionsViewModel& model);
    // Calls the shared setup on the model's strand.
    void onSetup(std::string what, std::function<void(Execution::ProxyEnvironmentSetup&)> call);

    UIContext& context_;
    std::filesystem::path managedTart_;
    ProxyEnvironmentSectionsViewModel::Inputs inputs_;
    std::optional<ProxyEnvironmentSectionsViewModel> shown_;
    bool refreshedOnShow_ = false;
    QLabel* tartCaption_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QWidget* working_ = nullptr;
    WrapLabel* status_ = nullptr;
    QComboBox* vms_ = nullptr;
    WrapLabel* noVMs_ = nullptr;
    QLineEdit* importName_ = nullptr;
    QPushButton* import_ = nullptr;
    QWidget* xcodeRow_ = nullptr;
    QComboBox* xcodes_ = nullptr;
    QWidget* noXcode_ = nullptr;
    QPushButton* chooseXcode_ = nullptr;
    QPushButton* runtime_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* open_ = nullptr;
};

} // namespace Ambrel::UI
