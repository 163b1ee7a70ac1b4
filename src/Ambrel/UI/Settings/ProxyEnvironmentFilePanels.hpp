#pragma once

#include "Ambrel/Execution/ProxyEnvironmentPanels.hpp"
#include "Platform/Desktop/FreedesktopFileRevealer.hpp"

#include <memory>

class QFileDialog;

namespace Ambrel::UI {

class GuiGate;

// The Proxy environment setup's open panels as file dialogs on the GUI thread, one kind of
// dialog per kind of request; the setup's strand waits for the answer without holding either
// thread. Reveals go to the desktop's file manager.
class ProxyEnvironmentFilePanels final : public Execution::ProxyEnvironmentPanels {
public:
    // Dialogs open through `gate`; a request that the gate drops, or that Qt drops unanswered
    // at quit, answers as cancelled.
    explicit ProxyEnvironmentFilePanels(std::shared_ptr<GuiGate> gate);

    asio::awaitable<std::optional<std::filesystem::path>> choose(Execution::OpenPanelRequest request) override;
    void reveal(const std::filesystem::path& item) override { revealer_.reveal(item); }

    // The dialog of a request, not yet open. GUI thread.
    static QFileDialog* makeDialog(const Execution::OpenPanelRequest& request, QWidget* parent = nullptr);

private:
    std::shared_ptr<GuiGate> gate_;
    Platform::Desktop::FreedesktopFileRevealer revealer_;
};

} // namespace Ambrel::UI
