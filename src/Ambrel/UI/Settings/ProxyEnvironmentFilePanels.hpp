#pragma once

#include "Ambrel/Execution/ProxyEnvironmentPanels.hpp"
#include "Ambrel/UI/Kit/FolderChooser.hpp"
#include "Platform/Desktop/FreedesktopFileRevealer.hpp"

#include <memory>

namespace Ambrel::UI {

class GuiGate;
class UIWorker;

// The Proxy environment setup's open panels as the windows' choosers on the GUI thread (the
// desktop's where a portal runs, else the kit's), one kind of question per kind of request; the
// setup's strand waits for the answer without holding either thread. Reveals go to the
// desktop's file manager.
class ProxyEnvironmentFilePanels final : public Execution::ProxyEnvironmentPanels {
public:
    // Choosers open through `gate` and list folders on `worker`, which outlives the gate's
    // context; a request that the gate drops, a chooser cancelled or one that Qt drops
    // unanswered at quit answers as cancelled.
    ProxyEnvironmentFilePanels(std::shared_ptr<GuiGate> gate, UIWorker& worker);

    asio::awaitable<std::optional<std::filesystem::path>> choose(Execution::OpenPanelRequest request) override;
    void reveal(const std::filesystem::path& item) override { revealer_.reveal(item); }

    // What the chooser of a request asks for.
    static FolderChooser::Options options(const Execution::OpenPanelRequest& request);

private:
    std::shared_ptr<GuiGate> gate_;
    UIWorker& worker_;
    Platform::Desktop::FreedesktopFileRevealer revealer_;
};

} // namespace Ambrel::UI
