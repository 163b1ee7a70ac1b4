#pragma once

#include "Platform/Async.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace Ambrel::Execution {

// What the Proxy environment setup asks an open panel for.
struct OpenPanelRequest {
    enum class Kind {
        VMArchive,   // a file ending in ".tvm", else any plain file
        Application, // an application bundle; folders cannot be chosen
        DiskImage,   // a disk image file
    };
    Kind kind = Kind::VMArchive;
    // The text of the panel's confirming button.
    std::string prompt;
    // Where the panel opens; empty leaves the choice to the panel.
    std::filesystem::path startFolder;
};

// The open panels and the file manager of the Proxy environment setup. Called on the main
// strand; the panels are modal.
class ProxyEnvironmentPanels {
public:
    virtual ~ProxyEnvironmentPanels() = default;

    // Returns once the panel has closed: the chosen item, or nothing when it was cancelled.
    virtual std::optional<std::filesystem::path> choose(const OpenPanelRequest& request) = 0;
    // Shows the item in the file manager; failures are not reported.
    virtual void reveal(const std::filesystem::path& item) = 0;
};

// The desktop's panels: no window system is tied in yet, so every panel is cancelled; a reveal
// opens the item's folder with xdg-open.
class DesktopProxyEnvironmentPanels final : public ProxyEnvironmentPanels {
public:
    explicit DesktopProxyEnvironmentPanels(asio::any_io_executor executor);

    std::optional<std::filesystem::path> choose(const OpenPanelRequest& request) override;
    void reveal(const std::filesystem::path& item) override;

private:
    asio::any_io_executor executor_;
};

} // namespace Ambrel::Execution
