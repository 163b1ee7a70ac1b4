#pragma once

#include "Ambrel/UI/Shell/ModelActions.hpp"
#include "Ambrel/UIModels/Remote/RemoteWebViewModel.hpp"

#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace Ambrel::UI {

class RemoteWebPortRow;
class RemoteWebSiteRow;
struct UIContext;
template <typename Row>
class KeyedRows;

// The "Web Preview" page of the remote features sheet: the Proxy's running services and static
// websites, each opened in the browser through a forward to this computer's 127.0.0.1, and a
// Proxy port typed by hand. Everything it shows belongs to the application's web controller,
// which the page makes on its first appearance and which outlives it with its forwards; each
// appearance refreshes the lists.
class RemoteWebView : public QWidget {
    Q_OBJECT
public:
    explicit RemoteWebView(UIContext& context, QWidget* parent = nullptr);
    ~RemoteWebView() override;

    const RemoteWebViewModel& viewModel() const { return shown_; }

    void refresh();
    void openPort(std::int64_t port);
    void openCustomPort();
    void stopForwarding(std::int64_t remotePort);
    void openSite(const AmbrelProtocol::StaticSiteInfo& site);

protected:
    void showEvent(QShowEvent* event) override;
    // Stops a refresh in flight: the page that asked for it is gone.
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildList();
    QWidget* buildCustomPort();
    void render();

    UIContext& context_;
    // Set once the controller is known to exist.
    bool hasController_ = false;
    ActionHandle refreshing_;
    RemoteWebViewModel shown_;
    QPushButton* refresh_ = nullptr;
    QWidget* controllerArea_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* errorLine_ = nullptr;
    QLabel* error_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QLabel* sitesHeader_ = nullptr;
    QVBoxLayout* sitesLayout_ = nullptr;
    QVBoxLayout* portsLayout_ = nullptr;
    std::unique_ptr<KeyedRows<RemoteWebSiteRow>> siteRows_;
    std::unique_ptr<KeyedRows<RemoteWebPortRow>> portRows_;
    QLineEdit* customPort_ = nullptr;
    QPushButton* openPort_ = nullptr;
};

} // namespace Ambrel::UI
