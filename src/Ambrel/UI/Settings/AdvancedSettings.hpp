#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace Ambrel::UI {

class DesignToggle;
class WrapLabel;
struct UIContext;

// The Advanced page: the Proxy's environment setup (or, on a Client that works through its
// Proxy, where its tasks run), keeping the computer awake while agents work, the service
// address with "Switch server", and the application's data folder.
class AdvancedSettings : public QWidget {
    Q_OBJECT
public:
    // `serverAddress` gives the service address in use; by default the user default's.
    explicit AdvancedSettings(UIContext& context, std::function<std::string()> serverAddress = {},
        QWidget* parent = nullptr);

private:
    QWidget* buildRemoteNote();
    QWidget* buildKeepAwake();
    QWidget* buildServer();
    QWidget* buildData();
    void refreshSwitch();
    void switchServer();

    UIContext& context_;
    std::function<std::string()> serverAddress_;
    DesignToggle* keepAwake_ = nullptr;
    QLineEdit* server_ = nullptr;
    QPushButton* switch_ = nullptr;
    WrapLabel* serverError_ = nullptr;
    WrapLabel* serverCheck_ = nullptr;
};

} // namespace Ambrel::UI
