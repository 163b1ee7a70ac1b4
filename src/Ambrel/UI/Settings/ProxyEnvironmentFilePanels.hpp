#pragma once

#include "Ambrel/Execution/ProxyEnvironmentPanels.hpp"
#include "Platform/Desktop/FreedesktopFileRevealer.hpp"

class QFileDialog;

namespace Ambrel::UI {

// The Proxy environment setup's open panels as file dialogs on the GUI thread, one kind of
// dialog per kind of request; the setup's strand waits for the answer without holding either
// thread. Reveals go to the desktop's file manager.
class ProxyEnvironmentFilePanels final : public Execution::ProxyEnvironmentPanels {
public:
    asio::awaitable<std::optional<std::filesystem::path>> choose(Execution::OpenPanelRequest request) override;
    void reveal(const std::filesystem::path& item) override { revealer_.reveal(item); }

    // The dialog of a request, not yet open. GUI thread.
    static QFileDialog* makeDialog(const Execution::OpenPanelRequest& request, QWidget* parent = nullptr);

private:
    Platform::Desktop::FreedesktopFileRevealer revealer_;
};

} // namespace Ambrel::UI
